// Reading PSF font files, gzipped or not: the only user of zlib.
#include <zlib.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>

#include "kestrel/capture/psf_font.h"
#include "kestrel/pc/cp437.h"

#ifdef KESTREL_BUILTIN_FONT_NAME
namespace kestrel::kestrel_internal {
// The default font's bytes, unpacked (a source cmake/EmbedFont.cmake writes at build time).
extern const std::uint8_t kBuiltinFont[];
extern const std::size_t kBuiltinFontSize;
}  // namespace kestrel::kestrel_internal
#endif

namespace kestrel {
namespace {

// Reads the whole file, unpacking it if it is gzipped: at most kLargestFontFile bytes before and
// after unpacking, and only from a regular file.
std::vector<std::uint8_t> ReadMaybeGzipped(const std::filesystem::path& path) {
  const std::string name = SafeText(path.string(), 200);
  std::error_code ec;
  const auto status = std::filesystem::status(path, ec);
  if (ec || !std::filesystem::exists(status)) {
    throw std::runtime_error("cannot read the font " + name + ": no such file");
  }
  if (!std::filesystem::is_regular_file(status)) {
    throw std::runtime_error("cannot read the font " + name + ": not a regular file");
  }
  const auto packed = std::filesystem::file_size(path, ec);
  if (ec || packed > PsfFont::kLargestFontFile) {
    throw std::runtime_error("the font " + name +
                             " is larger than 1 MiB, which no console font is");
  }
#ifdef _WIN32
  gzFile f = gzopen_w(path.c_str(), "rb");  // a Windows path is wide characters
#else
  gzFile f = gzopen(path.c_str(), "rb");
#endif
  if (f == nullptr) {
    throw std::runtime_error("cannot read the font " + name + ": " + std::strerror(errno));
  }
  std::vector<std::uint8_t> data;
  std::uint8_t buf[16384];
  int n;
  while ((n = gzread(f, buf, sizeof buf)) > 0) {
    data.insert(data.end(), buf, buf + n);
    if (data.size() > PsfFont::kLargestFontFile) {
      gzclose(f);
      throw std::runtime_error("the font " + name +
                               " unpacks to more than 1 MiB, which no console font does");
    }
  }
  gzclose(f);
  if (n < 0) throw std::runtime_error("cannot read the font " + name + ": it is damaged");
  return data;
}

}  // namespace

PsfFont PsfFont::Load(const std::filesystem::path& path) {
  const std::vector<std::uint8_t> data = ReadMaybeGzipped(path);
  return Parse(data, SafeText(path.string(), 200));
}

#ifdef KESTREL_BUILTIN_FONT_NAME
PsfFont DefaultFont() {
  return PsfFont::Parse(
      std::span(kestrel_internal::kBuiltinFont, kestrel_internal::kBuiltinFontSize),
      DefaultFontSource());
}
std::string DefaultFontSource() {
  return KESTREL_BUILTIN_FONT_NAME ", built in";
}
#else
PsfFont DefaultFont() {
  return PsfFont::Load(kDefaultFontPath);
}
std::string DefaultFontSource() {
  return kDefaultFontPath;
}
#endif

}  // namespace kestrel
