// kestrel-web-font IN OUT: the PSF font IN (unpacked) as the browser build holds it, written to
// OUT: a PSF (version 1) font of 256 glyphs in code page 437 order, with no Unicode table. Each
// glyph is the one PsfFont gives IN's code, so the page draws what the PNG pictures draw with
// IN, and the page's program, when it starts, takes its font's glyphs as they are, with no
// table to work through. The browser build runs it under node at build time (NODERAWFS: with
// the host's files), from web/EmbedFont.cmake.
#include <cstdint>
#include <cstdio>
#include <exception>
#include <fstream>
#include <iterator>
#include <vector>

#include "kestrel/capture/psf_font.h"

namespace kestrel {
namespace {

int Main(const char* in_path, const char* out_path) {
  std::ifstream in(in_path, std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "kestrel-web-font: cannot read %s\n", in_path);
    return 1;
  }
  const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                                        std::istreambuf_iterator<char>());
  const PsfFont font = PsfFont::Parse(bytes, in_path);
  // The header of a PSF1 font: its magic, mode 0 (256 glyphs, no table), its glyphs' bytes.
  std::vector<std::uint8_t> out = {0x36, 0x04, 0x00, static_cast<std::uint8_t>(font.height())};
  for (int code = 0; code < 256; ++code) {
    const std::uint8_t* glyph = font.Glyph(static_cast<std::uint8_t>(code));
    out.insert(out.end(), glyph, glyph + font.height());
  }
  std::ofstream file(out_path, std::ios::binary);
  file.write(reinterpret_cast<const char*>(out.data()), static_cast<std::streamsize>(out.size()));
  file.close();
  if (!file) {
    std::fprintf(stderr, "kestrel-web-font: cannot write %s\n", out_path);
    return 1;
  }
  return 0;
}

}  // namespace
}  // namespace kestrel

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: kestrel-web-font IN OUT\n");
    return 2;
  }
  try {
    return kestrel::Main(argv[1], argv[2]);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "kestrel-web-font: %s\n", e.what());
    return 1;
  }
}
