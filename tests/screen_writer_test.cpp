// The terminal writer against a real terminal emulator: every character code in every
// attribute in each colour mode, random frame sequences, the layout, and nothing our bytes do
// moves the cursor off the grid, scrolls or changes a mode.
#include "kestrel/screen_writer.h"

#include <random>

#include "kestrel/cp437.h"
#include "kestrel/palette.h"
#include "support.h"
#include "vterm_view.h"

namespace kestrel::test {
namespace {

// Feeds the bytes of ScreenWriter::Render to a terminal emulator and compares what the emulator
// then shows with the Frame that was rendered. ExpectShows walks the 80x25 grid, the border ring
// and the cursor, asking Mismatch about each grid cell, and Mismatch leaves the colour comparison
// to ColourIs. A writer and its VtermView must be built with the same size and see the same
// sequence of frames, because Render returns only what changed since the previous one. The
// remaining tests check the layout arithmetic, the message on a small terminal, the size of the
// output and the state after End.
const ColourMode kModes[] = {ColourMode::kDirect, ColourMode::k256, ColourMode::k16,
                             ColourMode::kMono};

std::string ModeName(ColourMode m) {
  switch (m) {
    case ColourMode::kDirect:
      return "direct";
    case ColourMode::k256:
      return "256";
    case ColourMode::k16:
      return "16";
    default:
      return "mono";
  }
}

// What a terminal cell must show for a colour number, in each mode.
bool ColourIs(const VTermColor& c, int colour, ColourMode mode) {
  switch (mode) {
    case ColourMode::kDirect: {
      const Rgb want = kCgaPalette[static_cast<std::size_t>(colour)];
      return VTERM_COLOR_IS_RGB(&c) && c.rgb.red == want.r && c.rgb.green == want.g &&
             c.rgb.blue == want.b;
    }
    // The 256-colour and 16-colour modes must select a palette index, so a cell set by RGB fails
    // here even if it would look the same.
    case ColourMode::k256:
      return VTERM_COLOR_IS_INDEXED(&c) &&
             c.indexed.idx == kXterm256[static_cast<std::size_t>(colour)];
    default:
      // Only k16 gets this far: both callers deal with kMono themselves before asking about
      // colours.
      return VTERM_COLOR_IS_INDEXED(&c) && c.indexed.idx == AnsiColour(colour);
  }
}

// Compares one terminal cell with the adapter cell it should show; returns "" or the difference.
std::string Mismatch(const VTermScreenCell& cell, std::uint16_t value, const Frame& frame,
                     ColourMode mode) {
  // The low byte is the character code and the high byte the attribute. For 0x9741 that gives code
  // 0x41, foreground 7, background 1 and bit 7 set.
  std::uint8_t ch = static_cast<std::uint8_t>(value);
  const auto attr = static_cast<std::uint8_t>(value >> 8);
  const int fg = attr & 15;
  int bg = (attr >> 4) & 7;
  // Bit 7 has two meanings. With blinking disabled it brightens the background, so attribute 0x97
  // expects background 1 | 8 = 9; with blinking enabled the background stays 1 and the character
  // is expected as a space during the off phase.
  if (attr & 0x80) {
    if (!frame.blink_enabled)
      bg |= 8;
    else if (!frame.blink_on)
      ch = 32;
  }
  const char32_t want = ch == 0 ? U' ' : Cp437ToUnicode(ch);
  // An emulator cell without a character reports 0, which counts as a space.
  if (cell.chars[0] != want && !(want == U' ' && cell.chars[0] == 0)) {
    return "glyph U+" + std::to_string(cell.chars[0]) + " for code " + std::to_string(ch);
  }
  // A space shows no foreground, so its foreground colour or boldness is not compared, which
  // leaves the writer free to skip setting it.
  const bool blank = want == U' ';
  if (mode == ColourMode::kMono) {
    // Without colours, a background of luminance 90,000 or more is expected as reverse video. Bold
    // stands for foregrounds 8 to 15, but only on cells that are not reversed.
    const bool reverse = Luminance(bg) >= 90'000;
    if (cell.attrs.reverse != reverse) return "reverse";
    if (!blank && cell.attrs.bold != (!reverse && fg >= 8)) return "bold";
    return "";
  }
  if (!ColourIs(cell.bg, bg, mode)) return "background for attribute " + std::to_string(attr);
  if (!blank && !ColourIs(cell.fg, fg, mode))
    return "foreground for attribute " + std::to_string(attr);
  return "";
}

// Checks the whole terminal against a frame: the screen, its ring, and the cursor on the grid.
void ExpectShows(const VtermView& term, const ScreenWriter& writer, const Frame& frame) {
  const Layout& l = writer.layout();
  for (int r = 1; r <= 25; ++r) {
    for (int c = 1; c <= 80; ++c) {
      const std::string m = Mismatch(term.Cell(l.top + r - 1, l.left + c - 1),
                                     frame.cells[static_cast<std::size_t>((r - 1) * 80 + c - 1)],
                                     frame, writer.mode());
      ASSERT_EQ(m, "") << ModeName(writer.mode()) << " cell " << r << "," << c;
    }
  }
  // The loop covers the screen plus its ring and skips the screen itself. In an 84x27 terminal,
  // with left 3, top 2 and a 2x1 ring, it visits rows 1 to 27 and columns 1 to 84.
  for (int r = l.top - l.ring_rows; r < l.top + 25 + l.ring_rows; ++r) {
    for (int c = l.left - l.ring_cols; c < l.left + 80 + l.ring_cols; ++c) {
      if (r >= l.top && r < l.top + 25 && c >= l.left && c < l.left + 80) continue;
      const VTermScreenCell cell = term.Cell(r, c);
      ASSERT_TRUE(cell.chars[0] == 0 || cell.chars[0] == U' ') << "ring " << r << "," << c;
      if (writer.mode() == ColourMode::kMono) {
        ASSERT_EQ(cell.attrs.reverse, Luminance(frame.border) >= 90'000)
            << "ring " << r << "," << c;
      } else {
        ASSERT_TRUE(ColourIs(cell.bg, frame.border, writer.mode())) << "ring " << r << "," << c;
      }
    }
  }
  const VTermPos cursor = term.Cursor();
  ASSERT_GE(cursor.row, 0);
  ASSERT_LT(cursor.row, term.rows());
  ASSERT_GE(cursor.col, 0);
  // The column may equal the width, one past the last 0-based column, while the row has to stay
  // strictly inside.
  ASSERT_LE(cursor.col, term.cols());
  ASSERT_EQ(term.scrolled_lines, 0);
  // This holds because the tests that call this function feed the emulator Render output alone,
  // without Begin or End.
  ASSERT_EQ(term.mode_changes, 0);
}

TEST(ScreenWriter, EveryCodeInEveryAttributeInEveryColourMode) {
  for (ColourMode mode : kModes) {
    ScreenWriter writer(mode, 84, 27);
    VtermView term(84, 27);
    // 65,536 code and attribute pairs, 2,000 a frame.
    for (int start = 0; start < 65536; start += 2000) {
      Frame frame;
      frame.border = static_cast<std::uint8_t>((start / 2000) % 16);
      for (int i = 0; i < 2000; ++i) {
        // The 33rd frame starts at 64,000 and has room for more values than are left, so its last
        // 464 cells wrap round to 0 to 463.
        const int v = (start + i) % 65536;
        frame.cells[static_cast<std::size_t>(i)] = static_cast<std::uint16_t>(v);
      }
      term.Feed(writer.Render(frame));
      ExpectShows(term, writer, frame);
    }
  }
}

TEST(ScreenWriter, RandomFrameSequencesInSeveralTerminalSizes) {
  // The fixed seed makes every run repeat the same frames. One generator serves all modes and
  // sizes, so an extra draw anywhere changes every later sequence.
  std::mt19937 rng(7);
  const std::pair<int, int> sizes[] = {{80, 25}, {84, 27}, {81, 26}, {100, 40}};
  for (ColourMode mode : kModes) {
    for (auto [cols, rows] : sizes) {
      ScreenWriter writer(mode, cols, rows);
      VtermView term(cols, rows);
      Frame frame;
      for (auto& cell : frame.cells) cell = 0x0720;
      for (int step = 0; step < 60; ++step) {
        // A few changes a frame, sometimes a rectangle, sometimes the blink or the border.
        const int changes = static_cast<int>(rng() % 40);
        for (int k = 0; k < changes; ++k) {
          frame.cells[rng() % 2000] = static_cast<std::uint16_t>(rng());
        }
        if (rng() % 5 == 0) {
          const std::uint16_t v = static_cast<std::uint16_t>(rng());
          const int r0 = static_cast<int>(rng() % 25), c0 = static_cast<int>(rng() % 80);
          // The rectangle is up to 6 rows by 20 columns, cut off at the grid's edge: from r0 = 22
          // it fills rows 22 to 24.
          for (int r = r0; r < std::min(25, r0 + 6); ++r) {
            for (int c = c0; c < std::min(80, c0 + 20); ++c)
              frame.cells[static_cast<std::size_t>(r * 80 + c)] = v;
          }
        }
        if (rng() % 7 == 0) frame.blink_on = !frame.blink_on;
        if (rng() % 11 == 0) frame.border = static_cast<std::uint8_t>(rng() % 16);
        if (rng() % 13 == 0) frame.blink_enabled = !frame.blink_enabled;
        // Invalidating at random points must not alter what the terminal ends up showing.
        if (rng() % 17 == 0) writer.Invalidate();
        term.Feed(writer.Render(frame));
        ExpectShows(term, writer, frame);
      }
    }
  }
}

TEST(ScreenWriter, TheScreenIsCentredInsideItsBorderRing) {
  struct Case {
    int cols, rows, left, top, ring_cols, ring_rows;
  };
  // Spare space is halved, rounding down: 120x50 gives left 40 / 2 + 1 = 21 and top 25 / 2 + 1 =
  // 13. The ring takes at most 2 columns and 1 row a side, and a single spare row, as in 82x26,
  // gives none.
  for (const Case& c : std::vector<Case>{{80, 25, 1, 1, 0, 0},
                                         {84, 27, 3, 2, 2, 1},
                                         {82, 26, 2, 1, 1, 0},
                                         {120, 50, 21, 13, 2, 1}}) {
    const Layout l = Layout::For(c.cols, c.rows);
    EXPECT_FALSE(l.too_small);
    EXPECT_EQ(l.left, c.left) << c.cols;
    EXPECT_EQ(l.top, c.top) << c.rows;
    EXPECT_EQ(l.ring_cols, c.ring_cols);
    EXPECT_EQ(l.ring_rows, c.ring_rows);
  }
  EXPECT_TRUE(Layout::For(79, 25).too_small);
  EXPECT_TRUE(Layout::For(80, 24).too_small);
}

TEST(ScreenWriter, ATooSmallTerminalGetsTheSizesNeededAndSeen) {
  ScreenWriter writer(ColourMode::kDirect, 70, 20);
  VtermView term(70, 20);
  Frame frame;
  term.Feed(writer.Render(frame));
  std::string row;
  for (int c = 1; c <= 70; ++c) {
    const char32_t ch = term.Cell(10, c).chars[0];
    row += ch ? static_cast<char>(ch) : ' ';
  }
  EXPECT_NE(row.find("80x25"), std::string::npos) << row;
  EXPECT_NE(row.find("70x20"), std::string::npos) << row;
  EXPECT_EQ(writer.Render(frame), "");  // shown once
  // The unchanged frame must be drawn again after a resize. The result isn't fed to term, which
  // still has 70x20 cells.
  writer.Resize(84, 27);
  EXPECT_FALSE(writer.Render(frame).empty());
}

TEST(ScreenWriter, OnlyChangedCellsAreWritten) {
  ScreenWriter writer(ColourMode::kDirect, 80, 25);
  Frame frame;
  for (auto& cell : frame.cells) cell = 0x1720;
  const std::string full = writer.Render(frame);
  // Each of the 2,000 cells needs at least one byte, and colours and positioning come on top.
  EXPECT_GT(full.size(), 2000u);
  EXPECT_EQ(writer.Render(frame), "");
  // Row 6, column 11 turns from a space into an A in the same attribute; 40 bytes must cover the
  // cursor move, the colours and the character.
  frame.cells[5 * 80 + 10] = 0x1741;
  const std::string one = writer.Render(frame);
  EXPECT_LE(one.size(), 40u) << one;
  // A blinking cell changes only with the phase.
  frame.cells[0] = 0x9741;
  writer.Render(frame);
  EXPECT_EQ(writer.Render(frame), "");
  // Only the phase differs now, yet the A in cell 0 has to give way to a space, so output is due.
  frame.blink_on = false;
  EXPECT_FALSE(writer.Render(frame).empty());
}

TEST(ScreenWriter, EndHandsBackAUsableTerminalBelowTheScreen) {
  ScreenWriter writer(ColourMode::k16, 84, 27);
  VtermView term(84, 27);
  Frame frame;
  term.Feed(writer.Begin());
  term.Feed(writer.Render(frame));
  term.Feed(writer.End());
  EXPECT_EQ(term.Cursor().row, 26);  // 0-based: the terminal's last row, below the ring
  EXPECT_EQ(term.Cursor().col, 0);
}

}  // namespace
}  // namespace kestrel::test
