/*
 * Keeps an RGBA picture of the text screen with a border ring around it and updates it frame by
 * frame. Draw repaints the ring if the border colour changed, asks the frame which cells may
 * differ, and redraws those whose look is not the one last shown. The remembered looks, border,
 * mark and blink state describe what the pixels hold, so they must change together with them. A
 * negative border means that nothing has been drawn yet.
 */
#include "kestrel/capture/raster.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <stdexcept>
#include <string>

#include "kestrel/term/palette.h"

namespace kestrel {
namespace {

// The codes whose ninth dot column repeats the eighth in 9-dot cells.
constexpr bool JoinsNinthColumn(std::uint8_t code) {
  // For example 0xC4, a horizontal line, runs on into the next cell, while the ninth column of
  // 0xB3, a vertical line, stays background.
  return code >= 0xC0 && code <= 0xDF;
}

// A pixel's four bytes as the picture holds them: red, green, blue and an opaque alpha.
using Pixel = std::array<std::uint8_t, 4>;

constexpr Pixel PixelOf(const Rgb& c) {
  return {c.r, c.g, c.b, 255};
}

void Put(std::uint8_t* at, const Pixel& pixel) {
  std::memcpy(at, pixel.data(), pixel.size());
}

// Grows area to the smallest rectangle holding both. The far edges are worked out before x and y
// move: x 8, width 8 joined with x 24, width 8 gives right 32, then x 8 and width 24.
void Include(Raster::Area& area, int x, int y, int w, int h) {
  if (area.empty()) {
    area = {x, y, w, h};
    return;
  }
  const int right = std::max(area.x + area.width, x + w);
  const int bottom = std::max(area.y + area.height, y + h);
  area.x = std::min(area.x, x);
  area.y = std::min(area.y, y);
  area.width = right - area.x;
  area.height = bottom - area.y;
}

}  // namespace

Raster::Raster(PsfFont font, int cell_width)
    : font_(std::move(font)),
      cell_width_(cell_width),
      width_(kRingedColumns * cell_width),
      height_(kRingedRows * font_.height()),
      size_(static_cast<std::size_t>(width_) * static_cast<std::size_t>(height_) * 4) {
  if (cell_width != kNarrowCells && cell_width != kWideCells) {
    throw std::invalid_argument("cells are 8 or 9 dots wide, not " + std::to_string(cell_width));
  }
  // The bytes are left unset, as the first Draw paints the ring and all the cells.
  pixels_.reset(new std::uint8_t[size_]);
  shown_.resize(kScreenCellCount);
}

Raster::Raster(const Raster& other)
    : font_(other.font_),
      cell_width_(other.cell_width_),
      width_(other.width_),
      height_(other.height_),
      pixels_(new std::uint8_t[other.size_]),
      size_(other.size_),
      shown_(other.shown_),
      border_(other.border_),
      mark_(other.mark_),
      blink_on_(other.blink_on_),
      blink_enabled_(other.blink_enabled_) {
  // Before the first frame the picture holds nothing yet to copy.
  if (border_ >= 0) std::memcpy(pixels_.get(), other.pixels_.get(), size_);
}

Raster& Raster::operator=(const Raster& other) {
  // The copy is complete before anything here changes, so a failed allocation leaves this raster
  // as it was. The temporary then goes to the move assignment.
  if (this != &other) *this = Raster(other);
  return *this;
}

// Does no clipping: the rectangle must lie within the picture. Only the low four bits of colour
// count.
void Raster::Fill(int x, int y, int w, int h, int colour) {
  const Pixel c = PixelOf(kCgaPalette[static_cast<std::size_t>(colour & 15)]);
  for (int row = y; row < y + h; ++row) {
    std::uint8_t* p = &pixels_[(static_cast<std::size_t>(row) * width_ + x) * 4];
    for (int col = 0; col < w; ++col, p += 4) Put(p, c);
  }
}

void Raster::DrawCell(int index, const CellLook& look) {
  const int h = font_.height();
  const int x0 = (index % kScreenColumns + kRingColumns) * cell_width_;
  const int y0 = (index / kScreenColumns + kRingRows) * h;
  const Pixel ink = PixelOf(kCgaPalette[look.fg]);
  const Pixel paper = PixelOf(kCgaPalette[look.bg]);
  const std::uint8_t* glyph = font_.Glyph(look.glyph);
  const bool wide = cell_width_ == kWideCells;
  const bool join = wide && JoinsNinthColumn(look.glyph);
  for (int y = 0; y < h; ++y) {
    std::uint8_t* p = &pixels_[(static_cast<std::size_t>(y0 + y) * width_ + x0) * 4];
    const unsigned dots = glyph[y];
    // The top bit is the leftmost dot, so 0xC0 gives two dots of ink and six of paper. Afterwards
    // p stands at the ninth column, if there is one.
    for (unsigned bit = 0x80; bit != 0; bit >>= 1, p += 4) Put(p, (dots & bit) ? ink : paper);
    // The ninth column: the eighth again where the glyph joins it, else the background.
    if (wide) Put(p, join && (dots & 1) ? ink : paper);
  }
}

// Returns one rectangle around everything repainted, which may take in unchanged cells between
// changed ones, or an empty area if nothing was.
Raster::Area Raster::Draw(const Frame& frame) {
  Area changed;
  const int h = font_.height();
  // Read before border_ is overwritten below, which would hide that this is the first frame.
  const bool first = border_ < 0;
  if (frame.border != border_) {
    // The ring surrounds everything: its change is a change of the whole picture.
    const int ring_x = kRingColumns * cell_width_, ring_y = kRingRows * h;
    // The top and bottom strips take the corners; the side strips fill only the height between
    // them.
    Fill(0, 0, width_, ring_y, frame.border);
    Fill(0, height_ - ring_y, width_, ring_y, frame.border);
    Fill(0, ring_y, ring_x, height_ - 2 * ring_y, frame.border);
    Fill(width_ - ring_x, ring_y, ring_x, height_ - 2 * ring_y, frame.border);
    border_ = frame.border;
    Include(changed, 0, 0, width_, height_);
  }
  CellSet cells;
  if (first) {
    cells.AddAll();
  } else {
    // Blink changes are passed on because a look depends on the frame as well as the cell, so it
    // can change while the cell does not.
    cells = frame.ChangedSince(
        mark_, frame.blink_on != blink_on_ || frame.blink_enabled != blink_enabled_);
  }
  mark_ = frame.mark;
  blink_on_ = frame.blink_on;
  blink_enabled_ = frame.blink_enabled;
  cells.ForEach([&](int i) {
    const auto at = static_cast<std::size_t>(i);
    const CellLook look = LookOf(frame.cells[at], frame);
    // On the first frame shown_ does not yet describe any pixels, so a match there must not skip
    // the drawing.
    if (!first && look == shown_[at]) return;
    shown_[at] = look;
    DrawCell(i, look);
    Include(changed, (i % kScreenColumns + kRingColumns) * cell_width_,
            (i / kScreenColumns + kRingRows) * h, cell_width_, h);
  });
  return changed;
}

}  // namespace kestrel
