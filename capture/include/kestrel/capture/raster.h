/// \file
/// The picture of a frame in pixels, as the PNG snapshots and the web page's canvas show it: the
/// 80x25 screen inside its border ring, each cell 8 or 9 dots wide and one glyph high, drawn
/// with a PSF font in the adapter's colours. Drawing the next frame touches only the cells that
/// look different from the frame drawn before, looking only at those the machine's damage record
/// says can.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "kestrel/capture/psf_font.h"
#include "kestrel/term/frame.h"

namespace kestrel {

/// The pixels of the frames drawn, RGBA (4 bytes a pixel, alpha 255), row by row.
class Raster {
 public:
  /// Cells 8 dots wide: each glyph as the font has it.
  static constexpr int kNarrowCells = 8;
  /// Cells 9 dots wide, as on the monochrome and VGA text screens: the ninth column repeats the
  /// eighth for the line-drawing codes C0h..DFh, so that their lines join, and is background
  /// for every other code.
  static constexpr int kWideCells = 9;

  /// A picture drawn with font, cells cell_width dots wide (8 or 9; anything else throws
  /// std::invalid_argument). Nothing is drawn until the first frame.
  explicit Raster(PsfFont font, int cell_width = kNarrowCells);
  /// A copy holds the same picture and draws on from it on its own.
  Raster(const Raster& other);
  /// The picture of other, copied; this one draws on from it on its own.
  Raster& operator=(const Raster& other);
  /// The picture taken over; the Raster moved from has no pixels.
  Raster(Raster&&) noexcept = default;
  /// The picture of other taken over; other has no pixels.
  Raster& operator=(Raster&&) noexcept = default;
  ~Raster() = default;

  /// A rectangle of pixels.
  struct Area {
    int x = 0;       ///< left column
    int y = 0;       ///< top row
    int width = 0;   ///< columns; 0 when nothing is in it
    int height = 0;  ///< rows
    /// True when the area holds no pixel.
    bool empty() const { return width <= 0 || height <= 0; }
  };
  /// Brings the picture up to the frame and returns the smallest area holding every pixel that
  /// changed (the whole picture the first time).
  Area Draw(const Frame& frame);

  /// Pixel columns: 84 cells with the ring.
  int width() const { return width_; }
  /// Pixel rows: 27 glyphs with the ring.
  int height() const { return height_; }
  /// Dots of one cell's width, 8 or 9.
  int cell_width() const { return cell_width_; }
  /// All pixels, 4 bytes each: red, green, blue, alpha; none before the first frame is drawn.
  std::span<const std::uint8_t> pixels() const {
    // (none either in a Raster moved from)
    return border_ < 0 || !pixels_ ? std::span<const std::uint8_t>()
                                   : std::span(pixels_.get(), size_);
  }

 private:
  void Fill(int x, int y, int w, int h, int colour);
  void DrawCell(int index, const CellLook& look);

  PsfFont font_;
  int cell_width_;
  int width_;
  int height_;
  // Made without filling: the first frame paints every pixel (the ring, then every cell), and
  // a picture of a megabyte or more filled twice is time a web page's first frame waits for.
  std::unique_ptr<std::uint8_t[]> pixels_;
  std::size_t size_;             ///< bytes in pixels_
  std::vector<CellLook> shown_;  ///< each cell as drawn
  int border_ = -1;              ///< the ring's colour as drawn; -1: nothing drawn yet
  FrameMark mark_;               ///< the damage record of the frame drawn
  bool blink_on_ = true;         ///< the blink phase of the frame drawn
  bool blink_enabled_ = true;    ///< blink enable in the frame drawn
};

}  // namespace kestrel
