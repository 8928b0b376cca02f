// The terminal writer against a real terminal emulator: every character code in every
// attribute in each colour mode, random frame sequences, the layout, and nothing our bytes do
// moves the cursor off the grid, scrolls or changes a mode.
#include "kestrel/term/screen_writer.h"

#include <random>
#include <tuple>

#include "cga_reference.h"
#include "kestrel/pc/cp437.h"
#include "kestrel/term/palette.h"
#include "support.h"
#include "terminal_check.h"

namespace kestrel::test {
namespace {

// The tables against how the adapter makes its colours and how xterm and ANSI number theirs;
// the reference itself against the colours as the adapter's documentation lists them.
TEST(Palette, EveryColourAsTheAdapterMakesIt) {
  const std::uint32_t kListed[16] = {0x000000, 0x0000AA, 0x00AA00, 0x00AAAA, 0xAA0000, 0xAA00AA,
                                     0xAA5500, 0xAAAAAA, 0x555555, 0x5555FF, 0x55FF55, 0x55FFFF,
                                     0xFF5555, 0xFF55FF, 0xFFFF55, 0xFFFFFF};
  for (int colour = 0; colour < 16; ++colour) {
    SCOPED_TRACE(colour);
    const Rgb want = CgaRgb(colour);
    EXPECT_EQ(want.r << 16 | want.g << 8 | want.b, static_cast<int>(kListed[colour]));
    EXPECT_EQ(kCgaPalette[static_cast<std::size_t>(colour)], want);
    EXPECT_EQ(kXterm256[static_cast<std::size_t>(colour)], NearestXterm256(colour));
    EXPECT_EQ(AnsiColour(colour), AnsiNumber(colour));
  }
  EXPECT_EQ(NearestXterm256(7), 248);  // light grey: the grey ramp's 168 beats the cube's 175
  EXPECT_EQ(NearestXterm256(8), 240);
  EXPECT_EQ(AnsiNumber(1), 4);   // blue
  EXPECT_EQ(AnsiNumber(6), 3);   // brown is yellow
  EXPECT_EQ(AnsiNumber(12), 9);  // bright red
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
        const int v = (start + i) % 65536;
        frame.cells[static_cast<std::size_t>(i)] = static_cast<std::uint16_t>(v);
      }
      term.Feed(writer.Render(frame));
      ExpectShows(term, writer, frame);
    }
  }
}

// On a terminal with a light background, mono keeps the screen's look rather than its negative:
// a dark cell (the grey backdrop's black, a shadow) in reverse video, light grey paper plain;
// bright ink on dark paper still bold.
TEST(ScreenWriter, MonoOnALightBackgroundKeepsTheScreensLook) {
  ScreenWriter writer(ColourMode::kMono, 84, 27, {.light_background = true});
  VtermView term(84, 27);
  for (int start = 0; start < 65536; start += 2000) {
    Frame frame;
    frame.border = static_cast<std::uint8_t>((start / 2000) % 16);
    for (int i = 0; i < 2000; ++i) {
      frame.cells[static_cast<std::size_t>(i)] = static_cast<std::uint16_t>((start + i) % 65536);
    }
    term.Feed(writer.Render(frame));
    ExpectShows(term, writer, frame);
  }
  // Cell by cell: light grey on black text, a shadow's dark grey on black, a black-on-grey bar,
  // white on blue, and blanks on black and on grey.
  struct Case {
    std::uint16_t cell;
    bool reverse, bold;
  };
  const Case cases[] = {{0x0741, true, false}, {0x08B1, true, true},  {0x7041, false, false},
                        {0x1F41, true, true},  {0x0720, true, false}, {0x7020, false, false}};
  Frame frame;
  for (std::size_t i = 0; i < std::size(cases); ++i) frame.cells[i] = cases[i].cell;
  writer.Invalidate();
  term.Feed(writer.Render(frame));
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].cell);
    const VTermScreenCell cell =
        term.Cell(writer.layout().top, writer.layout().left + static_cast<int>(i));
    EXPECT_EQ(static_cast<bool>(cell.attrs.reverse), cases[i].reverse);
    if ((cases[i].cell & 0xFF) != 32) {
      EXPECT_EQ(static_cast<bool>(cell.attrs.bold), cases[i].bold);
    }
  }
}

TEST(ScreenWriter, RandomFrameSequencesInSeveralTerminalSizes) {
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
          for (int r = r0; r < std::min(25, r0 + 6); ++r) {
            for (int c = c0; c < std::min(80, c0 + 20); ++c)
              frame.cells[static_cast<std::size_t>(r * 80 + c)] = v;
          }
        }
        if (rng() % 7 == 0) frame.blink_on = !frame.blink_on;
        if (rng() % 11 == 0) frame.border = static_cast<std::uint8_t>(rng() % 16);
        if (rng() % 13 == 0) frame.blink_enabled = !frame.blink_enabled;
        if (rng() % 17 == 0) writer.Invalidate();
        term.Feed(writer.Render(frame));
        ExpectShows(term, writer, frame);
      }
    }
  }
}

TEST(ScreenWriter, TheCursorGoesWhereAScreenReaderReadsAndTheFramesAfterItStayRight) {
  std::mt19937 rng(11);
  TerminalCapabilities all;
  all.ech = all.el = all.ed = all.rep = all.rep_unicode = all.bce = all.wrap = true;
  const std::pair<int, int> sizes[] = {{80, 25}, {84, 27}, {100, 40}};
  for (const TerminalCapabilities& caps : {TerminalCapabilities{}, all}) {
    for (auto [cols, rows] : sizes) {
      SCOPED_TRACE(std::to_string(cols) + "x" + std::to_string(rows) + (caps.ed ? " all" : ""));
      ScreenWriter writer(ColourMode::k256, cols, rows, caps);
      VtermView term(cols, rows);
      EXPECT_EQ(writer.CursorTo(1, 1), "");  // before the first frame: nowhere to go
      Frame frame;
      for (auto& cell : frame.cells) cell = 0x1720;
      for (int step = 0; step < 80; ++step) {
        for (int k = static_cast<int>(rng() % 30); k > 0; --k) {
          frame.cells[rng() % 2000] = static_cast<std::uint16_t>(0x1700 | (rng() % 3 ? 32 : 65));
        }
        term.Feed(writer.Render(frame));
        ExpectShows(term, writer, frame);
        // Corners and edges first, then anywhere.
        const int places[][2] = {{1, 1}, {25, 80}, {1, 80}, {25, 1}, {13, 40}};
        const int row = step < 5 ? places[step][0] : static_cast<int>(rng() % 25) + 1;
        const int col = step < 5 ? places[step][1] : static_cast<int>(rng() % 80) + 1;
        term.Feed(writer.CursorTo(row, col));
        ASSERT_EQ(term.Cursor().row, writer.layout().top + row - 2) << row << "," << col;
        ASSERT_EQ(term.Cursor().col, writer.layout().left + col - 2) << row << "," << col;
        EXPECT_EQ(writer.CursorTo(row, col), "");  // there already
        ExpectShows(term, writer, frame);          // moving rewrote nothing it should not
      }
      EXPECT_EQ(writer.CursorTo(0, 5), "");
      EXPECT_EQ(writer.CursorTo(5, 81), "");
    }
  }
  ScreenWriter small(ColourMode::k256, 19, 4);
  small.Render(Frame{});
  EXPECT_EQ(small.CursorTo(1, 1), "");  // the message instead of the screen
}

TEST(ScreenWriter, TheScreenIsCentredInsideItsBorderRing) {
  struct Case {
    int cols, rows, left, top, ring_cols, ring_rows;
  };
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
  // Under 80x25 a view of the screen, down to 20x5; the message below that.
  for (const auto& [cols, rows, view] : std::vector<std::tuple<int, int, bool>>{{79, 25, true},
                                                                                {80, 24, true},
                                                                                {60, 20, true},
                                                                                {20, 5, true},
                                                                                {19, 25, false},
                                                                                {80, 4, false}}) {
    const Layout l = Layout::For(cols, rows);
    EXPECT_EQ(l.view, view) << cols << "x" << rows;
    EXPECT_EQ(l.too_small, !view) << cols << "x" << rows;
    EXPECT_EQ(l.view_row + l.view_col, 0);
  }
  EXPECT_TRUE(Layout::For(80, 24, false).too_small);  // the Windows console's
}

TEST(ScreenWriter, ATooSmallTerminalGetsTheSizesNeededAndSeenAndHowToQuit) {
  // The wordings, longest first, as words; "" is the size seen.
  const std::vector<std::vector<std::string>> wordings = {
      {"KESTREL", "needs", "a",     "terminal", "of",      "at",   "least", "80x25;",
       "this",    "one",   "is",    "",         "Enlarge", "it",   "to",    "go",
       "on,",     "or",    "press", "Ctrl+C",   "to",      "quit."},
      {"This", "terminal", "is", "", "KESTREL", "needs", "80x25.", "Enlarge", "it,", "or", "press",
       "Ctrl+C", "to", "quit."},
      {"", "80x25", "needed.", "Ctrl+C", "quits."},
  };
  struct Case {
    int cols, rows;
    std::size_t wording;  // which of them is shown, whole
  };
  for (const Case& c : std::vector<Case>{{70, 4, 0},
                                         {79, 4, 0},
                                         {19, 25, 0},
                                         {19, 7, 0},
                                         {19, 6, 1},
                                         {19, 5, 2},
                                         {40, 3, 1},
                                         {20, 4, 2},
                                         {79, 2, 0},
                                         {12, 12, 0}}) {
    SCOPED_TRACE(std::to_string(c.cols) + "x" + std::to_string(c.rows));
    ScreenWriter writer(ColourMode::kDirect, c.cols, c.rows);
    VtermView term(c.cols, c.rows);
    Frame frame;
    term.Feed(writer.Render(frame));
    // The words as they stand on the rows, top to bottom.
    std::vector<std::string> shown;
    for (int r = 1; r <= c.rows; ++r) {
      std::string word;
      for (int col = 1; col <= c.cols + 1; ++col) {
        const char32_t ch = col <= c.cols ? term.Cell(r, col).chars[0] : 0;
        if (ch != 0 && ch != U' ') {
          word += static_cast<char>(ch);
        } else if (!word.empty()) {
          shown.push_back(word);
          word.clear();
        }
      }
    }
    std::vector<std::string> want = wordings[c.wording];
    const std::string size = std::to_string(c.cols) + "x" + std::to_string(c.rows);
    for (std::string& w : want) {
      if (w.empty()) w = c.wording == 0 ? size : size + (c.wording == 1 ? ";" : ":");
    }
    EXPECT_EQ(shown, want);               // every word whole, in order
    EXPECT_EQ(writer.Render(frame), "");  // shown once
  }
  ScreenWriter writer(ColourMode::kDirect, 70, 4);
  writer.Render(Frame{});
  writer.Resize(84, 27);
  EXPECT_FALSE(writer.Render(Frame{}).empty());
}

TEST(ScreenWriter, OnlyChangedCellsAreWritten) {
  ScreenWriter writer(ColourMode::kDirect, 80, 25);
  Frame frame;
  for (auto& cell : frame.cells) cell = 0x1720;
  const std::string full = writer.Render(frame);
  EXPECT_GT(full.size(), 2000u);
  EXPECT_EQ(writer.Render(frame), "");
  frame.cells[5 * 80 + 10] = 0x1741;
  const std::string one = writer.Render(frame);
  EXPECT_LE(one.size(), 40u) << one;
  // A blinking cell changes only with the phase.
  frame.cells[0] = 0x9741;
  writer.Render(frame);
  EXPECT_EQ(writer.Render(frame), "");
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
