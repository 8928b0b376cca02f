/*
 * Recognizes by name the files a snapshot run writes, removes those left in a folder, and tells
 * whether an output path would land on one of them. The removal and the clash check share one name
 * test, so a name the first would delete is a name the second reports. Paths are compared after
 * their links are followed, and the comparisons change nothing on disk.
 */
#include "snapshot_dir.h"

#include <deque>
#include <stdexcept>

#include "kestrel/capture/pictures.h"
#include "kestrel/pc/cp437.h"

namespace kestrel {

bool WrittenByARun(std::string_view name) {
  if (name == "index.tsv") return true;
  const std::size_t dot = name.find('.');
  // At least four digits must stand before the first dot: 0001.png and 12345.png pass, 001.png
  // does not.
  if (dot == std::string_view::npos || dot < 4) return false;
  for (std::size_t i = 0; i < dot; ++i) {
    if (name[i] < '0' || name[i] > '9') return false;
  }
  // All that follows the first dot is looked up, so 0001.png.bak asks for a format named
  // "png.bak".
  return SnapshotFormatNamed(name.substr(dot + 1)).has_value();
}

// The folder must exist, since failing to open it throws. A throw midway leaves the files already
// removed gone.
void RemoveEarlierRun(const std::filesystem::path& dir) {
  std::error_code ec;
  std::filesystem::directory_iterator it(dir, ec);
  for (; !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
    const std::filesystem::path& path = it->path();
    if (!WrittenByARun(path.filename().string())) continue;
    // The entry itself, not what a link points to: a broken link is an entry like any other.
    std::error_code entry_ec;
    const std::filesystem::file_type type = it->symlink_status(entry_ec).type();
    // An entry that vanished since it was listed is no error; its type then fails the next test
    // and it is skipped.
    if (entry_ec && entry_ec != std::errc::no_such_file_or_directory) {
      throw std::runtime_error("cannot read " + SafeText(path.string(), 200) + ": " +
                               entry_ec.message());
    }
    if (type != std::filesystem::file_type::regular && type != std::filesystem::file_type::symlink)
      continue;
    std::filesystem::remove(path, entry_ec);  // removes a link, not its target
    if (entry_ec)
      throw std::runtime_error("cannot remove " + SafeText(path.string(), 200) + ": " +
                               entry_ec.message());
  }
  // A failed open or increment ends the loop with ec set, so it is reported here.
  if (ec)
    throw std::runtime_error("cannot read " + SafeText(dir.string(), 200) + ": " + ec.message());
}

namespace {

// Where writing path lands: every link in it followed, the last part's too (as opening it for
// writing does), whether or not what it points to exists yet, to the depth the system allows;
// "." and ".." taken as they are then.
std::filesystem::path WhereWritten(const std::filesystem::path& path) {
  std::error_code ec;
  const std::filesystem::path absolute = std::filesystem::absolute(path, ec);
  const std::filesystem::path relative = absolute.relative_path();
  std::deque<std::filesystem::path> rest(relative.begin(), relative.end());
  std::filesystem::path done = absolute.root_path();
  for (int links = 0; !rest.empty();) {
    const std::filesystem::path part = rest.front();
    rest.pop_front();
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      done = done.parent_path();
      continue;
    }
    const std::filesystem::path next = done / part;
    // Past 40 links a link counts as a plain name, which ends a cycle.
    if (links < 40 && std::filesystem::is_symlink(next, ec)) {
      const std::filesystem::path target = std::filesystem::read_symlink(next, ec);
      if (!ec) {
        ++links;
        // A relative target continues from the folder holding the link. With /a/l pointing to
        // /b/c, /a/l/../x becomes /b/x, not /a/x.
        if (target.is_absolute()) done = target.root_path();
        const std::filesystem::path inside = target.relative_path();
        rest.insert(rest.begin(), inside.begin(), inside.end());
        continue;
      }
    }
    done = next;
  }
  return done;
}

bool SameFolder(const std::filesystem::path& a, const std::filesystem::path& b) {
  std::error_code ec;
  // Finds one file under two names, such as hard links; paths that don't exist yet fail here and
  // are compared as text.
  if (std::filesystem::equivalent(a, b, ec) && !ec) return true;
  return a == b;
}

}  // namespace

bool SameFileWritten(const std::filesystem::path& a, const std::filesystem::path& b) {
  return SameFolder(WhereWritten(a), WhereWritten(b));
}

std::optional<std::string> SnapshotFolderClash(std::string_view what,
                                               const std::filesystem::path& what_path,
                                               const std::filesystem::path& dir) {
  const std::filesystem::path file = WhereWritten(what_path);
  const std::filesystem::path folder = WhereWritten(dir);
  const std::string both = std::string(what) + " " + SafeText(what_path.string(), 200);
  if (SameFolder(file, folder)) return both + " is the snapshot folder " + dir.string();
  // The resolved name counts: a link elsewhere to index.tsv in the folder clashes, while run.cast
  // inside it does not.
  if (WrittenByARun(file.filename().string()) && SameFolder(file.parent_path(), folder)) {
    return both + " and the snapshots in " + SafeText(dir.string(), 200) + " would both write " +
           SafeText(file.string(), 200);
  }
  return std::nullopt;
}

}  // namespace kestrel
