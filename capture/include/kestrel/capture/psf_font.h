/// \file
/// PSF console fonts (version 1 or 2, gzipped or not), the glyphs that PNG pictures are drawn
/// with.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kestrel {

/// Debian's console font (package console-data), the default for PNG pictures.
inline constexpr const char* kDefaultFontPath = "/usr/share/consolefonts/default8x16.psf.gz";

/// A PSF (version 1 or 2, gzipped or not) console font, 8 pixels wide.
class PsfFont {
 public:
  /// The largest font file read, packed or unpacked: no console font comes near it.
  static constexpr std::size_t kLargestFontFile = 1u << 20;
  /// The most glyphs a font may have.
  static constexpr std::uint32_t kMostGlyphs = 65536;
  /// The tallest glyph, in pixel rows.
  static constexpr int kTallestGlyph = 32;

  /// Reads a font file. Throws std::runtime_error naming the path and the reason when it is
  /// missing, not a regular file, larger than kLargestFontFile (packed or unpacked), not a PSF
  /// font, or damaged.
  static PsfFont Load(const std::filesystem::path& path);
  /// Reads a font from its bytes (unpacked); name is what errors call it. Every header field is
  /// checked against the bytes there: throws std::runtime_error for anything that is not a
  /// whole, 8-pixel-wide PSF font.
  static PsfFont Parse(std::span<const std::uint8_t> bytes, std::string_view name);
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

/// The font PNG pictures and GIF recordings are drawn with when none is given: the one built
/// into the library where the build has one (the Windows build, since Windows has no console
/// fonts; CMake's KESTREL_BUILTIN_FONT), else the one at kDefaultFontPath, read as
/// PsfFont::Load reads it (and throwing as it throws).
PsfFont DefaultFont();
/// Where DefaultFont comes from, for help and messages: kDefaultFontPath, or the built-in font's
/// file name and ", built in".
std::string DefaultFontSource();

}  // namespace kestrel
