/// \file
/// PSF console fonts (version 1 or 2, gzipped or not), the glyphs that PNG pictures are drawn
/// with.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <vector>

namespace kestrel {

/// Debian's console font (package console-data), the default for PNG pictures.
inline constexpr const char* kDefaultFontPath = "/usr/share/consolefonts/default8x16.psf.gz";

/// A PSF (version 1 or 2, gzipped or not) console font, 8 pixels wide.
class PsfFont {
 public:
  /// Throws std::runtime_error naming the path when the file is missing or not such a font.
  static PsfFont Load(const std::filesystem::path& path);
  /// Pixel rows of a glyph.
  int height() const { return height_; }
  /// The glyph's rows, one byte each, leftmost pixel in the top bit, for a code page 437 code.
  const std::uint8_t* Glyph(std::uint8_t code) const;

 private:
  int height_ = 16;
  int bytes_per_glyph_ = 16;
  std::vector<std::uint8_t> glyphs_;
  std::array<int, 256> index_{};  ///< glyph number for each code
};

}  // namespace kestrel
