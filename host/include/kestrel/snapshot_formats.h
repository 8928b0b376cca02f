// Screen pictures of a snapshot (the 4,000 bytes of an 80x25 screen page): BIN as it stands,
// text in UTF-8 glyphs, a self-contained HTML page, and a PNG drawn with a PSF console font.
// Blinking cells are shown in their visible phase (the HTML page makes them blink).
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestrel {

using ScreenCells = std::array<std::uint8_t, 4000>;

enum class SnapshotFormat { kBin, kTxt, kHtml, kPng };
std::optional<SnapshotFormat> SnapshotFormatNamed(std::string_view name);
std::string_view ExtensionOf(SnapshotFormat format);

inline constexpr const char* kDefaultFontPath = "/usr/share/consolefonts/default8x16.psf.gz";

// 25 lines of 80 glyphs, each ended by a line feed.
std::string ScreenText(const ScreenCells& cells);
// A page that shows the screen in the CGA colours inside its border colour.
std::string ScreenHtml(const ScreenCells& cells, std::uint8_t border);

// A PSF (version 1 or 2, gzipped or not) console font, 8 pixels wide.
class PsfFont {
 public:
  // Throws std::runtime_error naming the path when the file is missing or not such a font.
  static PsfFont Load(const std::filesystem::path& path);
  int height() const { return height_; }
  // The glyph's rows, one byte each, leftmost pixel in the top bit, for a code page 437 code.
  const std::uint8_t* Glyph(std::uint8_t code) const;

 private:
  int height_ = 16;
  int bytes_per_glyph_ = 16;
  std::vector<std::uint8_t> glyphs_;
  std::array<int, 256> index_{};  // glyph number for each code
};

// Pixel size of a PNG: the screen with a ring of the border colour two cells wide at the sides
// and one cell high at the top and bottom, as in the live terminal.
inline constexpr int kPngRingCols = 2;
inline constexpr int kPngRingRows = 1;
// Writes the screen as an RGB PNG; throws std::runtime_error when it cannot.
void WritePng(const std::filesystem::path& path, const ScreenCells& cells, std::uint8_t border,
              const PsfFont& font);

}  // namespace kestrel
