// libFuzzer target for the PSF font reader: any bytes give a font or a refusal, never a crash,
// and every glyph of a font that is accepted lies inside it (drawn here row by row).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <stdexcept>

#include "kestrel/capture/psf_font.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  try {
    const kestrel::PsfFont font = kestrel::PsfFont::Parse(std::span(data, size), "fuzz");
    if (font.height() <= 0 || font.height() > kestrel::PsfFont::kTallestGlyph) std::abort();
    unsigned ink = 0;
    for (int code = 0; code < 256; ++code) {
      const std::uint8_t* glyph = font.Glyph(static_cast<std::uint8_t>(code));
      for (int row = 0; row < font.height(); ++row) ink += glyph[row];
    }
    if (ink == 0xFFFFFFFFu) std::abort();  // keeps the reads from being optimised away
  } catch (const std::runtime_error&) {
  }
  return 0;
}
