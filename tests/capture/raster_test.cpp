// The raster of a frame: sizes, 9-dot cells, blink as the adapter shows it, and the area that a
// frame changes. Drawn with a small made-up font whose glyph rows are known.
#include "kestrel/capture/raster.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>
#include <vector>

#include "cga_reference.h"
#include "kestrel/pc/machine.h"
#include "kestrel/pc/mouse.h"
#include "random_writes.h"

namespace kestrel::test {
namespace {

// A PSF1 font four rows high: row 0 is the character code's own bits, row 1 has ink in the
// eighth dot only, row 2 in the first dot only, row 3 none; the space is blank, as in every font.
PsfFont TestFont() {
  std::vector<std::uint8_t> d = {0x36, 0x04, 0x00, 4};
  for (int code = 0; code < 256; ++code) {
    for (const int row : {code, 0x01, 0x80, 0x00}) {
      d.push_back(static_cast<std::uint8_t>(code == 32 ? 0 : row));
    }
  }
  return PsfFont::Parse(d, "test font");
}
constexpr int kGlyphRows = 4;

Rgb PixelAt(const Raster& r, int x, int y) {
  const std::uint8_t* p = &r.pixels()[(static_cast<std::size_t>(y) * r.width() + x) * 4];
  EXPECT_EQ(p[3], 255);
  return {p[0], p[1], p[2]};
}

// The picture's pixel at dot (x, y) of screen cell (row, col), 1-based like the toolkit's.
Rgb CellPixel(const Raster& r, int row, int col, int x, int y) {
  return PixelAt(r, (col - 1 + kRingColumns) * r.cell_width() + x,
                 (row - 1 + kRingRows) * kGlyphRows + y);
}

Frame FrameWith(int row, int col, std::uint8_t code, std::uint8_t attr) {
  Frame f;
  f.cells.fill(0x0720);
  f.cells[static_cast<std::size_t>((row - 1) * kScreenColumns + col - 1)] =
      static_cast<std::uint16_t>(attr << 8 | code);
  f.border = 1;
  return f;
}

TEST(Raster, ThePictureIsTheScreenInsideItsRing) {
  for (const int dots : {8, 9}) {
    Raster r(TestFont(), dots);
    r.Draw(FrameWith(1, 1, 'A', 0x1E));
    EXPECT_EQ(r.width(), 84 * dots);
    EXPECT_EQ(r.height(), 27 * kGlyphRows);
    EXPECT_EQ(r.pixels().size(), static_cast<std::size_t>(r.width() * r.height() * 4));
    EXPECT_EQ(PixelAt(r, 0, 0), CgaRgb(1));
    EXPECT_EQ(PixelAt(r, 2 * dots - 1, kGlyphRows), CgaRgb(1));  // the ring's inner edge
    EXPECT_EQ(PixelAt(r, r.width() - 1, r.height() - 1), CgaRgb(1));
    EXPECT_EQ(CellPixel(r, 1, 1, 0, 2), CgaRgb(14));  // row 2's ink in the first dot
    EXPECT_EQ(CellPixel(r, 1, 1, 1, 2), CgaRgb(1));
  }
  EXPECT_THROW(Raster(TestFont(), 7), std::invalid_argument);
  EXPECT_THROW(Raster(TestFont(), 16), std::invalid_argument);
}

// The picture is made unfilled, so the first frame must paint all of it: every pixel opaque and
// in one of the frame's three colours (ring blue, ink yellow, paper black).
TEST(Raster, TheFirstFramePaintsEveryPixelAndNothingIsShownBefore) {
  for (const int dots : {8, 9}) {
    Raster r(TestFont(), dots);
    EXPECT_TRUE(r.pixels().empty());
    r.Draw(FrameWith(25, 80, 0xDB, 0x0E));
    const Rgb colours[] = {CgaRgb(1), CgaRgb(14), CgaRgb(0)};
    int odd = 0;
    for (int y = 0; y < r.height(); ++y) {
      for (int x = 0; x < r.width(); ++x) {
        const std::uint8_t* p = &r.pixels()[(static_cast<std::size_t>(y) * r.width() + x) * 4];
        const Rgb c{p[0], p[1], p[2]};
        if (p[3] != 255 ||
            std::find(std::begin(colours), std::end(colours), c) == std::end(colours)) {
          ++odd;
        }
      }
    }
    EXPECT_EQ(odd, 0) << dots << "-dot cells";
  }
}

TEST(Raster, ACopyHoldsThePictureAndDrawsOnByItself) {
  Raster r(TestFont(), 8);
  const Raster blank(r);
  EXPECT_TRUE(blank.pixels().empty());
  r.Draw(FrameWith(1, 1, 'A', 0x1E));
  Raster copy(r);
  r.Draw(FrameWith(1, 1, 'A', 0x4E));
  EXPECT_EQ(CellPixel(copy, 1, 1, 1, 2), CgaRgb(1));  // the copy's paper still blue
  EXPECT_EQ(CellPixel(r, 1, 1, 1, 2), CgaRgb(4));
  copy.Draw(FrameWith(1, 1, 'A', 0x4E));
  EXPECT_TRUE(
      std::equal(copy.pixels().begin(), copy.pixels().end(), r.pixels().begin(), r.pixels().end()));
  copy = blank;
  EXPECT_TRUE(copy.pixels().empty());
  copy = r;
  EXPECT_EQ(CellPixel(copy, 1, 1, 1, 2), CgaRgb(4));
  const Raster moved(std::move(copy));
  EXPECT_EQ(CellPixel(moved, 1, 1, 1, 2), CgaRgb(4));
  EXPECT_TRUE(copy.pixels().empty());  // NOLINT(bugprone-use-after-move): what is left
}

TEST(Raster, TheNinthDotRepeatsTheEighthForTheLineDrawingCodesOnly) {
  struct Case {
    std::uint8_t code;
    bool joins;
  };
  for (const Case c : {Case{0xBF, false}, Case{0xC0, true}, Case{0xC4, true}, Case{0xDB, true},
                       Case{0xDF, true}, Case{0xE0, false}, Case{'A', false}, Case{0xB3, false}}) {
    Raster r(TestFont(), 9);
    r.Draw(FrameWith(10, 40, c.code, 0x4F));  // white on red
    // Row 1 has ink in the eighth dot: the ninth follows it only for the joining codes.
    EXPECT_EQ(CellPixel(r, 10, 40, 7, 1), CgaRgb(15)) << int(c.code);
    EXPECT_EQ(CellPixel(r, 10, 40, 8, 1), CgaRgb(c.joins ? 15 : 4)) << int(c.code);
    // Row 2 has no ink in the eighth dot: the ninth is paper for every code.
    EXPECT_EQ(CellPixel(r, 10, 40, 8, 2), CgaRgb(4)) << int(c.code);
    // Row 0 is the code's bits; its ninth dot repeats the code's lowest bit when it joins.
    const bool low_bit = c.code & 1;
    EXPECT_EQ(CellPixel(r, 10, 40, 8, 0), CgaRgb(c.joins && low_bit ? 15 : 4)) << int(c.code);
    // The next cell starts with its own first dot: a blank in attribute 7, black paper.
    EXPECT_EQ(CellPixel(r, 10, 41, 0, 2), CgaRgb(0));
  }
}

TEST(Raster, BlinkingCellsLookAsTheAdapterShowsThem) {
  struct Case {
    bool blink_on, blink_enabled;
    int ink, paper;  // of row 2's first dot and second dot
  };
  // Attribute 0x9E: blinking yellow on blue.
  for (const Case c : {Case{true, true, 14, 1}, Case{false, true, 1, 1}, Case{true, false, 14, 9},
                       Case{false, false, 14, 9}}) {
    Raster r(TestFont(), 8);
    Frame f = FrameWith(25, 80, 'x', 0x9E);
    f.blink_on = c.blink_on;
    f.blink_enabled = c.blink_enabled;
    r.Draw(f);
    EXPECT_EQ(CellPixel(r, 25, 80, 0, 2), CgaRgb(c.ink)) << c.blink_on << c.blink_enabled;
    EXPECT_EQ(CellPixel(r, 25, 80, 1, 2), CgaRgb(c.paper)) << c.blink_on << c.blink_enabled;
  }
  // Code 0 is a blank: no ink at all, though its glyph in this font has some.
  Raster r(TestFont(), 8);
  r.Draw(FrameWith(3, 3, 0, 0x1E));
  for (int y = 0; y < kGlyphRows; ++y) {
    for (int x = 0; x < 8; ++x) EXPECT_EQ(CellPixel(r, 3, 3, x, y), CgaRgb(1));
  }
}

TEST(Raster, AFrameRedrawsOnlyWhatChanged) {
  Raster r(TestFont(), 9);
  Frame f = FrameWith(1, 1, 'A', 0x1E);
  const Raster::Area first = r.Draw(f);
  EXPECT_EQ(first.x, 0);
  EXPECT_EQ(first.y, 0);
  EXPECT_EQ(first.width, r.width());
  EXPECT_EQ(first.height, r.height());
  EXPECT_TRUE(r.Draw(f).empty());

  // Two cells change: the area holds both and nothing outside their rows and columns.
  f.cells[5 * 80 + 10] = 0x4F41;  // row 6, column 11
  f.cells[7 * 80 + 12] = 0x2F42;  // row 8, column 13
  const Raster::Area two = r.Draw(f);
  EXPECT_EQ(two.x, (10 + 2) * 9);
  EXPECT_EQ(two.y, (5 + 1) * kGlyphRows);
  EXPECT_EQ(two.width, 3 * 9);
  EXPECT_EQ(two.height, 3 * kGlyphRows);
  EXPECT_EQ(CellPixel(r, 8, 13, 0, 2), CgaRgb(15));

  // A blink phase changes only the blinking cells.
  f.cells[24 * 80 + 79] = 0x9E41;
  r.Draw(f);
  f.blink_on = false;
  const Raster::Area blink = r.Draw(f);
  EXPECT_EQ(blink.x, (79 + 2) * 9);
  EXPECT_EQ(blink.y, (24 + 1) * kGlyphRows);
  EXPECT_EQ(blink.width, 9);
  EXPECT_EQ(blink.height, kGlyphRows);

  // The border is the ring around everything.
  f.border = 4;
  const Raster::Area ring = r.Draw(f);
  EXPECT_EQ(ring.width, r.width());
  EXPECT_EQ(ring.height, r.height());
  EXPECT_EQ(PixelAt(r, r.width() - 1, 0), CgaRgb(4));
  EXPECT_EQ(CellPixel(r, 6, 11, 0, 2), CgaRgb(15));  // the cells are kept
}

// The machine's damage record against comparing every cell: drawn from the damage, the picture
// and the changed area are those of a raster that compares all cells of the machine's output
// taken afresh, frame after frame of random work on the cell memory, for a raster drawn every
// frame and one drawn only at some.
TEST(Raster, DrawnFromTheDamageAsFromComparingEveryCell) {
  for (const int dots : {8, 9}) {
    SCOPED_TRACE(dots);
    Machine machine;
    RandomWrites work(static_cast<std::uint32_t>(dots));
    Raster every(TestFont(), dots), every_full(TestFont(), dots);
    Raster some(TestFont(), dots), some_full(TestFont(), dots);
    // The first of each pair is drawn the frame as a session takes it, brought up from the one
    // before, the second the machine's output taken afresh with no damage record.
    const auto same = [](Raster& damaged, Raster& full, const Frame& f, const Frame& afresh) {
      Frame undamaged = afresh;
      undamaged.mark = {};
      const Raster::Area a = damaged.Draw(f), b = full.Draw(undamaged);
      ASSERT_EQ(a.empty(), b.empty());
      if (!a.empty()) {
        ASSERT_EQ(std::vector<int>({a.x, a.y, a.width, a.height}),
                  std::vector<int>({b.x, b.y, b.width, b.height}));
      }
      ASSERT_TRUE(std::equal(damaged.pixels().begin(), damaged.pixels().end(),
                             full.pixels().begin(), full.pixels().end()));
    };
    Frame f;
    for (int frame = 0; frame < 500; ++frame) {
      SCOPED_TRACE(frame);
      for (int steps = frame % 4; steps >= 0; --steps) work.Step(machine);
      f.Update(machine);
      const Frame afresh = Frame::Of(machine);
      same(every, every_full, f, afresh);
      if (frame % 3 == 0) same(some, some_full, f, afresh);
    }
  }
}

}  // namespace
}  // namespace kestrel::test

namespace kestrel::test {
namespace {

// The mouse's text cursor in a picture: the cell under the pointer with its colours through the
// driver's masks, drawn from the frame, while cell memory keeps what the program wrote.
TEST(Raster, TheMouseCursorShowsThroughItsMasksInThePicture) {
  Machine machine;
  machine.MutableDisplayMemory()[(9 * 80 + 39) * 2] = 'A';
  machine.MutableDisplayMemory()[(9 * 80 + 39) * 2 + 1] = 0x9E;  // blinking yellow on blue
  MouseDriver& mouse = machine.Mouse();
  mouse.Reset();
  mouse.Show();
  MouseInput at;
  at.action = MouseAction::kMove;
  at.row = 10;
  at.col = 40;
  Raster before(TestFont(), 8);
  before.Draw(Frame::Of(machine));  // shown, but no event yet: as the program drew it
  EXPECT_EQ(CellPixel(before, 10, 40, 0, 2), CgaRgb(14));
  EXPECT_EQ(CellPixel(before, 10, 40, 1, 2), CgaRgb(1));
  machine.TypeMouse(at);
  struct Case {
    std::uint16_t screen, cursor;
    int ink, paper;
  };
  // The default masks: 9Eh AND 77h is 16h, XOR 77h is 61h: blue on brown, not blinking. A
  // cursor of its own: a white block on red whatever is under it.
  for (const Case c : {Case{0x77FF, 0x7700, 1, 6}, Case{0x0000, 0x4FDB, 15, 4}}) {
    mouse.SetTextCursor(c.screen, c.cursor);
    Raster r(TestFont(), 8);
    Frame f = Frame::Of(machine);
    f.blink_on = false;  // the cursor's cell does not blink
    r.Draw(f);
    EXPECT_EQ(CellPixel(r, 10, 40, 0, 2), CgaRgb(c.ink)) << c.cursor;
    EXPECT_EQ(CellPixel(r, 10, 40, 1, 2), CgaRgb(c.paper)) << c.cursor;
    EXPECT_EQ(machine.CellAt(10, 40), 0x9E41);
  }
}

}  // namespace
}  // namespace kestrel::test
