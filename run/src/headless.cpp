/*
 * Plays a key script into a machine and records the screen as numbered snapshots. At a key wait,
 * AtKeyWait takes a snapshot and NextStep types a key, sends mouse input or starts a wait. Take
 * numbers each snapshot, writes its files and then its index line, and passes it to the callback
 * and the in-memory list. Finish adds a last snapshot if the program ended, and closes the index
 * either way. File names, index and name_width_ have to agree, so WidenNames changes them
 * together.
 */
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>

#include "kestrel/pc/cp437.h"
#include "script_backend.h"
#include "snapshot_dir.h"

namespace kestrel {

std::string_view SnapshotEventName(SnapshotEvent event) {
  switch (event) {
    case SnapshotEvent::kPause:
      return "pause";
    case SnapshotEvent::kKey:
      return "key";
    case SnapshotEvent::kEnd:
      return "end";
  }
  return "?";
}

std::string Snapshot::FileName(std::string_view extension, int width) const {
  char name[32];
  // The width is a minimum: seq 7 at width 4 with "bin" gives "0007.bin", while 10000 would come
  // out with five digits and sort before "9999.bin". Take widens the names first for that reason.
  std::snprintf(name, sizeof name, "%0*d.", width, seq);
  return name + std::string(extension);
}

namespace {

constexpr const char* kIndexHeader = "seq\tevent\ttime_us\tticks\tborder\tfile\n";

int DigitsOf(int n) {
  int digits = 1;
  while (n >= 10) {
    n /= 10;
    ++digits;
  }
  return digits;
}

}  // namespace

namespace kestrel_internal {

ScriptBackend::ScriptBackend(Machine& machine, KeyScript script, HeadlessOptions options)
    : machine_(machine), script_(std::move(script)), options_(std::move(options)) {
  // WriteIndexLine and WidenNames call formats.front(), which needs at least one element.
  if (options_.formats.empty()) options_.formats = {SnapshotFormat::kBin};
  if (const auto& dir = options_.snapshot_dir) {
    std::error_code ec;
    std::filesystem::create_directories(*dir, ec);
    if (ec)
      throw std::runtime_error("cannot write snapshots to " + SafeText(dir->string(), 200) + ": " +
                               ec.message());
    // Comes before the new index is opened, since an index.tsv left by an earlier run is among the
    // files removed.
    RemoveEarlierRun(*dir);
    index_.emplace(*dir / "index.tsv", LinkAtPath::kRefuse);
    index_->Write(kIndexHeader);
  }
}

void ScriptBackend::AtKeyWait() {
  MachineTime from = machine_.Now();
  if (wait_until_) {
    // A look during a wait: the buffer stays empty until the wait has passed. A wait that
    // follows counts from the end of this one.
    if (machine_.Now() < *wait_until_) return;
    // With a wait due at 100 and this look at 130, a following wait of 50 ends at 150, not 180, so
    // late looks don't add up.
    from = *wait_until_;
    // Cleared before NextStep, which sets it again only for another wait. Left set after a key, it
    // would make the next key wait pass for the end of this one and go without its snapshot.
    wait_until_.reset();
  } else {
    // Taken before the step, so it shows the screen the program was waiting with, and it exists
    // even when NextStep then throws because the script is used up.
    Take(SnapshotEvent::kKey, 0);
  }
  NextStep(from);
}

void ScriptBackend::NextStep(MachineTime from) {
  if (next_key_ == script_.size()) throw KeyScriptEnded{};
  const ScriptStep& step = script_[next_key_++];
  if (step.IsMouse()) {
    MouseInput input = *step.mouse;
    machine_.TypeMouse(input);
    // A click is one script step but two inputs: the press just sent, then a release with the same
    // button and cell.
    if (step.click) {
      input.action = MouseAction::kRelease;
      machine_.TypeMouse(input);
    }
    return;
  }
  if (!step.IsWait()) {
    machine_.PutKey(step.key);
    return;
  }
  // Nothing is typed here; AtKeyWait compares later looks with this time.
  wait_until_ = from + step.wait;
}

// Mouse steps count too: with a key, a wait and a click left, the result is 2. next_key_ can't
// pass the end, as NextStep throws before advancing it.
std::size_t ScriptBackend::keys_left() const {
  return static_cast<std::size_t>(
      std::count_if(script_.begin() + static_cast<std::ptrdiff_t>(next_key_), script_.end(),
                    [](const ScriptStep& s) { return !s.IsWait(); }));
}

void ScriptBackend::Finish(const Frame&, bool program_ended) {
  try {
    if (program_ended) Take(SnapshotEvent::kEnd, 0);
  } catch (...) {
    // Taking the end snapshot can throw, for instance when a file can't be written; the index is
    // closed before the error goes on.
    Stopped();
    throw;
  }
  Stopped();
}

void ScriptBackend::Stopped() {
  if (index_) index_->Close();
}

void ScriptBackend::Take(SnapshotEvent event, std::int32_t pause_ticks) {
  Snapshot s;
  s.seq = ++taken_;
  s.event = event;
  s.time_us = timing::ToMicroseconds(machine_.Now());
  s.ticks = machine_.TickCount();
  s.border = machine_.Border();
  s.pause_ticks = pause_ticks;
  s.cells = machine_.Page();
  if (const auto& dir = options_.snapshot_dir) {
    // Has to come before this snapshot's files are written, because WidenNames renames only the
    // numbers below taken_. At snapshot 10000 the width goes from 4 to 5 and "0001.bin" becomes
    // "00001.bin".
    if (DigitsOf(s.seq) > name_width_) WidenNames(DigitsOf(s.seq));
    for (const SnapshotFormat format : options_.formats) {
      const std::filesystem::path path = *dir / s.FileName(ExtensionOf(format), name_width_);
      switch (format) {
        case SnapshotFormat::kBin: {
          const ScreenBytes bytes = ToBytes(s.cells);
          WriteWholeFile(
              path, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()),
              LinkAtPath::kRefuse);
          break;
        }
        case SnapshotFormat::kTxt:
          WriteWholeFile(path, ScreenText(s.cells), LinkAtPath::kRefuse);
          break;
        case SnapshotFormat::kHtml:
          WriteWholeFile(path, ScreenHtml(s.cells, s.border), LinkAtPath::kRefuse);
          break;
        case SnapshotFormat::kPng:
          if (!options_.font) throw std::runtime_error("PNG snapshots need a font");
          // A picture of the screen as presented: with the mouse's text cursor where it shows.
          WritePng(path, Frame::Of(machine_).cells, s.border, *options_.font, options_.cell_width,
                   LinkAtPath::kRefuse, options_.aspect);
          break;
      }
    }
    // Written after the files, so a snapshot whose file failed gets no line.
    WriteIndexLine(s);
  }
  if (options_.on_snapshot) options_.on_snapshot(s);
  // Last, because the move empties s, which the callback still reads.
  if (options_.keep) snapshots_.push_back(std::move(s));
}

// The number has to stay first and the file name last, because WidenNames picks lines apart by
// those positions. With several formats the line names the first one's file.
void ScriptBackend::WriteIndexLine(const Snapshot& s) {
  index_->Write(std::to_string(s.seq) + '\t' + std::string(SnapshotEventName(s.event)) + '\t' +
                std::to_string(s.time_us) + '\t' + std::to_string(s.ticks) + '\t' +
                std::to_string(int{s.border}) + '\t' +
                s.FileName(ExtensionOf(options_.formats.front()), name_width_) + '\n');
}

void ScriptBackend::WidenNames(int width) {
  const std::filesystem::path& dir = *options_.snapshot_dir;
  Snapshot earlier;
  for (earlier.seq = 1; earlier.seq < taken_; ++earlier.seq) {  // all but the one being taken
    for (const SnapshotFormat format : options_.formats) {
      const auto extension = ExtensionOf(format);
      std::error_code ec;
      std::filesystem::rename(dir / earlier.FileName(extension, name_width_),
                              dir / earlier.FileName(extension, width), ec);
      if (ec) {
        throw std::runtime_error("cannot rename " + earlier.FileName(extension, name_width_) +
                                 " in " + SafeText(dir.string(), 200) + ": " + ec.message());
      }
    }
  }
  // Set once the renames are done, which still needed the old width. Take builds the current
  // snapshot's paths and index line from the new one.
  name_width_ = width;
  // The index again, line by line from the one so far (read whole first: a file that is open
  // cannot be removed everywhere), each line's file name in the new width.
  const std::filesystem::path index = dir / "index.tsv";
  index_->Close();
  std::stringstream old;
  {
    // The inner scope closes this stream before the file is removed.
    std::ifstream file(index, std::ios::binary);
    if (file) old << file.rdbuf();
    if (!file) throw std::runtime_error("cannot read " + index.string() + " again");
  }
  std::error_code ec;
  std::filesystem::remove(index, ec);
  if (ec) throw std::runtime_error("cannot read " + SafeText(index.string(), 200) + " again");
  index_.emplace(index, LinkAtPath::kRefuse);
  index_->Write(kIndexHeader);
  const auto extension = ExtensionOf(options_.formats.front());
  std::string line;
  std::getline(old, line);  // the header
  while (std::getline(old, line)) {
    // atoi stops at the first tab, so a line starting "12", tab, "key" gives 12.
    earlier.seq = std::atoi(line.c_str());
    // Keeps the line up to and including its last tab and replaces what follows, so "0012.bin"
    // becomes "00012.bin" and the other columns stay as they were.
    index_->Write(line.substr(0, line.rfind('\t') + 1) + earlier.FileName(extension, width) + '\n');
  }
  if (old.bad())
    throw std::runtime_error("cannot read " + SafeText(index.string(), 200) + " again");
}

}  // namespace kestrel_internal
}  // namespace kestrel
