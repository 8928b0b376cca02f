// The window manager: the save-buffer accounting, boxes and frames, opening with zoom and
// shadows, exact restore, titles, window text and fnattr.
#include "kestrel/window/window.h"

#include "kestrel/menu/toolkit.h"
#include "kestrel/pc/console.h"
#include "kestrel/screen/int16.h"
#include "kestrel/screen/screen.h"
#include "kestrel/window/detail/zoom.h"
#include "support.h"

namespace kestrel::test {
namespace {

using kestrel_internal::Box;
using kestrel_internal::ZoomSteps;

using Windowing = MachineTest;

// Levels count from 1, and the entry above the top window already holds the first free element:
// with one window open, StartOf(2) is where the next save will begin.
std::int16_t StartOf(int level) {
  return Windows[static_cast<std::size_t>(level)].bufferStart;
}

TEST_F(Windowing, StartsEmptyWithEveryTableEntryZero) {
  // A window is opened first so that the tables are not zero by chance: the reset has to clear
  // what it left behind.
  MakeWindow(2, 2, 5, 5, 7, 1, 2, 0);
  ResetToolkit();
  EXPECT_EQ(WindowLevel, 0);
  for (const WindowRecord& w : Windows) {
    // The fields are or-ed together, which gives 0 only when none of them has a bit set, negative
    // values included.
    EXPECT_EQ(w.row | w.col | w.rows | w.cols | w.attr | w.frame | w.shadow | w.bufferStart, 0);
  }
  for (std::int16_t e : ScreenBuffer) ASSERT_EQ(e, 0);
}

TEST_F(Windowing, EachWindowReservesTwiceItsSavedCellsPlusOne) {
  // The shadow adds one row and two columns to the 10 x 30 window. The next start is 2 * 352 + 1 =
  // 705, though a saved cell takes one element: the last of the 352 is in element 351, and the
  // rest of the reserve is not filled by the save.
  MakeWindow(4, 15, 10, 30, 7, 2, 1, 0);  // saved area 11 x 32 = 352 cells
  EXPECT_EQ(WindowLevel, 1);
  EXPECT_EQ(StartOf(1), 0);
  EXPECT_EQ(StartOf(2), 705);
  EXPECT_EQ(static_cast<std::uint16_t>(ScreenBuffer[351]), 0x0720);
  RemoveWindow();
  MakeWindow(1, 1, 3, 3, 7, 0, 0, 0);  // the same level finds the same start
  EXPECT_EQ(StartOf(1), 0);
  EXPECT_EQ(StartOf(2), 19);
}

TEST_F(Windowing, TwoFullScreenWindowsLeaveNoRoomForAThird) {
  // 2,000 cells move the next start by 4,001, so after two such windows it is 8,002, past the last
  // element, 8,000. Even the single cell of the third window then has no place.
  MakeWindow(1, 1, 25, 80, 0x17, 0, 0, 0);
  EXPECT_EQ(StartOf(2), 4001);
  MakeWindow(1, 1, 25, 80, 0x27, 0, 0, 0);
  EXPECT_EQ(StartOf(3), 8002);
  const auto page = Page();
  const auto buffer = ScreenBuffer;
  const auto table = Windows;
  SetCursor(12, 30);
  MakeWindow(5, 5, 1, 1, 0x37, 0, 0, 0);
  EXPECT_EQ(WindowLevel, 2);
  EXPECT_EQ(ScreenBuffer, buffer);
  EXPECT_EQ(Text(12, 30, 18), kBufferFullMessage);
  auto expected = page;  // only the complaint's cells changed
  // The page holds two bytes a cell, the character and then its attribute, so the message at row
  // 12, column 30 starts at byte (11 * 80 + 29) * 2 = 1,818. It is written in the text colour
  // 0x07, not in the 0x37 of the refused window.
  for (std::size_t i = 0; i < kBufferFullMessage.size(); ++i) {
    expected[(11 * 80 + 29 + i) * 2] = static_cast<std::uint8_t>(kBufferFullMessage[i]);
    expected[(11 * 80 + 29 + i) * 2 + 1] = 0x07;
  }
  EXPECT_EQ(Page(), expected);
  for (std::size_t k = 0; k < table.size(); ++k) {
    EXPECT_EQ(Windows[k].bufferStart, table[k].bufferStart);
    EXPECT_EQ(Windows[k].row, table[k].row);
  }
}

TEST_F(Windowing, TheToursDeepestBufferUse) {
  MakeWindow(9, 16, 8, 52, 112, 2, 0, 0);
  EXPECT_EQ(StartOf(2), 833);
  // Each of these saves 8 x 27 = 216 cells with its shadow and reserves 433 elements, so level 18
  // starts at 833 + 16 * 433 = 7,761. Its reserve would end beyond the buffer, but the window is
  // accepted because the cells it really saves fit.
  for (int k = 0; k < 17; ++k) MakeWindow(1, 1, 7, 25, 80, 4, 2, 0);
  for (int level = 3; level <= 18; ++level) EXPECT_EQ(StartOf(level) - StartOf(level - 1), 433);
  EXPECT_EQ(WindowLevel, 18);
  EXPECT_EQ(StartOf(18), 7761);
  // The 18th window saved 8 x 27 = 216 cells from there: its last one, a cell of the 17th
  // window's shadow (a blank in attribute 0), in element 7976, and nothing after it.
  EXPECT_EQ(ScreenBuffer[7976], static_cast<std::int16_t>(0x00 << 8 | ' '));  // a shadow cell
  EXPECT_EQ(ScreenBuffer[7977], 0);
}

TEST_F(Windowing, TheToursHighestStack) {
  // 55 cells reserve 111 elements, so the 29th window starts at 28 * 111 = 3,108 and the last cell
  // it saves, the lower right corner of the frame below, is in element 3,108 + 54 = 3,162.
  for (int k = 0; k < 29; ++k) MakeWindow(1, 1, 5, 11, 0x1F, 2, 0, 0);
  EXPECT_EQ(StartOf(29), 3108);
  // The 29th window saved 5 x 11 = 55 cells of the 28th, a corner of its frame first.
  EXPECT_EQ(ScreenBuffer[3108], static_cast<std::int16_t>(0x1F << 8 | 0xC9));
  EXPECT_EQ(ScreenBuffer[3162], static_cast<std::int16_t>(0x1F << 8 | 0xBC));
  EXPECT_EQ(ScreenBuffer[3163], 0);
  EXPECT_EQ(StartOf(30), 3219);
}

TEST_F(Windowing, AThirtyFirstWindowIsRefused) {
  // The smallest windows, three elements each, so that the table fills up long before the buffer
  // does. The table needs an entry 31 as well: the 30th window writes the next start, 90, into it.
  for (int k = 0; k < MaxWindows; ++k) MakeWindow(1, 1, 1, 1, 7, 0, 0, 0);
  EXPECT_EQ(WindowLevel, 30);
  EXPECT_EQ(StartOf(31), 90);
  const auto table = Windows;
  SetCursor(20, 1);
  MakeWindow(10, 10, 5, 5, 0x4F, 2, 0, 0);
  EXPECT_EQ(WindowLevel, 30);
  EXPECT_EQ(Text(20, 1, 16), kTooManyWindowsMessage);
  EXPECT_EQ(Char(10, 10), ' ');
  EXPECT_EQ(Windows[30].row, table[30].row);
  EXPECT_EQ(Windows[31].bufferStart, table[31].bufferStart);
  // The refusal must not have disturbed the stack: exactly 30 removals bring it back to empty.
  for (int k = 0; k < MaxWindows; ++k) RemoveWindow();
  EXPECT_EQ(WindowLevel, 0);
}

TEST_F(Windowing, TheThirtiethWindowIsARealWindow) {
  FillPattern();
  const auto page = Page();
  for (int k = 0; k < MaxWindows - 1; ++k) MakeWindow(1, 1, 3, 3, 0x1F, 1, 0, 0);
  const auto under = Page();
  // The highest level allowed gets everything a lower one does. The window covers rows 10 to 15
  // and columns 20 to 49, its shadow falls on columns 50 and 51 from row 11 on, and window row 2,
  // column 2 is screen row 12, column 22.
  MakeWindow(10, 20, 6, 30, 0x4E, 2, 2, 0);
  ASSERT_EQ(WindowLevel, 30);
  EXPECT_EQ(TopWindow().row, 10);
  EXPECT_EQ(Char(10, 20), 0xC9);  // drawn: its frame, its shadow
  EXPECT_EQ(Attr(12, 50), 0);
  TitleWindow(2, " thirty ");
  EXPECT_EQ(Text(10, 30, 8), " thirty ");
  PrtWindow(2, 2, "the top of the stack");
  EXPECT_EQ(Text(12, 22, 20), "the top of the stack");
  EXPECT_EQ(Attr(12, 22), 0x4E);
  RemoveWindow();
  EXPECT_EQ(WindowLevel, 29);
  EXPECT_EQ(Page(), under);
  for (int k = 0; k < MaxWindows - 1; ++k) RemoveWindow();
  EXPECT_EQ(Page(), page);
}

TEST_F(Windowing, ASaveAreaEndingAtTheBuffersLastElementIsAccepted) {
  MakeWindow(1, 1, 25, 80, 0x17, 0, 0, 0);  // 2,000 cells: the next start is 4,001
  MakeWindow(1, 1, 20, 80, 0x27, 0, 0, 0);  // 1,600 cells: the next start is 7,202
  ASSERT_EQ(StartOf(3), 7202);
  // 7,202 + 816 - 1 is 8,017, beyond the last element, so this one is refused and the level stays.
  // One column less gives 7,202 + 799 - 1 = 8,000, which just fits, so the limit itself is still
  // usable.
  MakeWindow(2, 2, 17, 48, 0x37, 0, 0, 0);  // 816 cells: past element 8,000
  EXPECT_EQ(WindowLevel, 2);
  MakeWindow(2, 2, 17, 47, 0x37, 0, 0, 0);  // 799 cells: elements 7,202 to 8,000 exactly
  EXPECT_EQ(WindowLevel, 3);
  EXPECT_EQ(ScreenBuffer[BufferSize], static_cast<std::int16_t>(0x27 << 8 | ' '));
  // Row 18, column 48 is the lower right cell of the 17 x 47 window, the one kept in the buffer's
  // last element. Its colour coming back after the removal shows that this element is read as well
  // as written.
  EXPECT_EQ(Attr(18, 48), 0x37);
  RemoveWindow();
  EXPECT_EQ(Attr(18, 48), 0x27);
}

TEST_F(Windowing, ClearWindowBlanksEveryInteriorCell) {
  MakeWindow(5, 10, 8, 30, 0x70, 2, 0, 0);
  // The text is exactly as wide as the interior, columns 11 to 38, so the frame on both sides is
  // not touched by the filling and must not be touched by the clearing.
  for (int r = 1; r <= 6; ++r) PrtWindow(static_cast<std::int16_t>(r), 1, std::string(28, 'x'));
  ASSERT_EQ(Text(11, 11, 28), std::string(28, 'x'));
  ClearWindow();
  for (int r = 6; r <= 11; ++r) {
    EXPECT_EQ(Text(r, 11, 28), std::string(28, ' ')) << "row " << r;
    for (int c = 11; c <= 38; ++c) EXPECT_EQ(Attr(r, c), 0x70);
    EXPECT_EQ(Char(r, 10), 0xBA);  // the frame stays
    EXPECT_EQ(Char(r, 39), 0xBA);
  }
  EXPECT_EQ(Char(5, 10), 0xC9);
  EXPECT_EQ(Char(12, 39), 0xBC);
}

TEST_F(Windowing, RemovingFromAnEmptyStackComplainsAtTheCursor) {
  MakeWindow(3, 3, 5, 5, 0x1F, 1, 0, 0);
  RemoveWindow();
  const auto page = Page();
  // The complaint is ordinary text: it takes the current colour, 4 * 16 + 15 = 0x4F, starts at the
  // cursor and ends with a new line, which leaves the cursor at row 8, column 1. A window was
  // opened and removed first, so the stack is empty after use and not just at the start.
  SetColour(15, 4);
  SetCursor(7, 11);
  RemoveWindow();
  EXPECT_EQ(WindowLevel, 0);
  EXPECT_EQ(Text(7, 11, 19), kNoWindowMessage);
  EXPECT_EQ(Attr(7, 11), 0x4F);
  EXPECT_EQ(Char(7, 30), ' ');
  EXPECT_EQ(machine.text.row, 8);
  EXPECT_EQ(machine.text.col, 1);
  auto expected = page;
  for (std::size_t i = 0; i < kNoWindowMessage.size(); ++i) {
    expected[(6 * 80 + 10 + i) * 2] = static_cast<std::uint8_t>(kNoWindowMessage[i]);
    expected[(6 * 80 + 10 + i) * 2 + 1] = 0x4F;
  }
  EXPECT_EQ(Page(), expected);
}

TEST_F(Windowing, ZoomStepsOfTheExamples) {
  using B = std::vector<Box>;
  // A box is row, column, rows and columns. Here each step adds 2 rows and 8 columns around the
  // middle, and a side that reaches its full size stays there: 8, 16, 24, then 30 instead of 32.
  // The last box is the window itself.
  EXPECT_EQ(ZoomSteps(4, 15, 10, 30),
            (B{{8, 26, 2, 8}, {7, 22, 4, 16}, {6, 18, 6, 24}, {5, 15, 8, 30}, {4, 15, 10, 30}}));
  EXPECT_EQ(ZoomSteps(6, 29, 17, 50), (B{{13, 51, 3, 6},
                                         {12, 48, 5, 12},
                                         {11, 45, 7, 18},
                                         {10, 42, 9, 24},
                                         {9, 39, 11, 30},
                                         {8, 36, 13, 36},
                                         {7, 33, 15, 42},
                                         {6, 30, 17, 48},
                                         {6, 29, 17, 50}}));
  // A wide, low window: the rows are complete at the third box, and the columns alone go on
  // growing to 60.
  EXPECT_EQ(ZoomSteps(8, 10, 7, 60), (B{{10, 36, 3, 8},
                                        {9, 32, 5, 16},
                                        {8, 28, 7, 24},
                                        {8, 24, 7, 32},
                                        {8, 20, 7, 40},
                                        {8, 16, 7, 48},
                                        {8, 12, 7, 56},
                                        {8, 10, 7, 60}}));
  // Three by three is the smallest window with an interior and needs a single box. With fewer than
  // three rows there is nothing to draw, so there are no steps.
  EXPECT_EQ(ZoomSteps(10, 10, 3, 3), (B{{10, 10, 3, 3}}));
  EXPECT_TRUE(ZoomSteps(10, 10, 2, 30).empty());
  EXPECT_TRUE(ZoomSteps(10, 10, 0, 30).empty());
  // The number of boxes: the largest of 1, rows / 2 and ceil((cols / 2) / widen).
  for (int rows = 3; rows <= 25; ++rows) {
    for (int cols = 3; cols <= 80; ++cols) {
      // The columns added on each side per step, more for a wider shape but at most 4. For 17 x 50
      // it is 50 / 17 + 1 = 3, and the count is the largest of 1, 8 and ceil(25 / 3) = 9, the nine
      // boxes listed above.
      const int widen = std::min(cols / rows + 1, 4);
      const int expected = std::max({1, rows / 2, (cols / 2 + widen - 1) / widen});
      const auto steps = ZoomSteps(1, 1, I16(rows), I16(cols));
      ASSERT_EQ(static_cast<int>(steps.size()), expected) << rows << "x" << cols;
      ASSERT_EQ(steps.back(), (Box{1, 1, I16(rows), I16(cols)}));
    }
  }
}

TEST_F(Windowing, ZoomedWindowEndsAsTheDirectOne) {
  FillPattern();
  MakeWindow(6, 29, 17, 50, 0x4F, 4, 1, 1);
  const auto zoomed = Page();
  const MachineTime zoom_time = machine.Now();
  // A second machine has its own screen and clock, so both runs start alike and their times can be
  // compared. The window stack is not part of the machine, hence the reset after the switch. The
  // fixture's machine is made active again at the end, before this one is destroyed.
  Machine direct;
  UseMachine(&direct);
  ResetToolkit();
  FillPattern();
  MakeWindow(6, 29, 17, 50, 0x4F, 4, 1, 0);
  EXPECT_EQ(Page(), zoomed);
  EXPECT_GT(zoom_time, direct.Now());  // the growing boxes take their time
  UseMachine(&machine);
}

TEST_F(Windowing, LeftShadowBlanksItsStripAndKeepsTheTwoCorners) {
  FillPattern();
  const auto before = Page();
  MakeWindow(4, 15, 10, 30, 0x3E, 4, 1, 1);
  const auto cell = [&](int r, int c) { return machine.CellAt(r, c); };
  // Puts the two bytes of a cell in the copied page together as the word CellAt gives: the
  // attribute high, the character low.
  const auto old = [&](int r, int c) {
    const std::size_t i = static_cast<std::size_t>(((r - 1) * 80 + c - 1) * 2);
    return static_cast<std::uint16_t>(before[i + 1] << 8 | before[i]);
  };
  // The saved area is rows 4 to 14 and columns 13 to 44. The shadow lies one row down and two
  // columns left of the window, so it leaves two pairs of cells in that area alone: above the side
  // strip and right of the bottom strip.
  for (int r = 5; r <= 13; ++r) {
    EXPECT_EQ(cell(r, 13), 0x0020);
    EXPECT_EQ(cell(r, 14), 0x0020);
  }
  for (int c = 13; c <= 42; ++c) EXPECT_EQ(cell(14, c), 0x0020);
  for (auto [r, c] : std::vector<std::pair<int, int>>{{4, 13}, {4, 14}, {14, 43}, {14, 44}}) {
    EXPECT_EQ(cell(r, c), old(r, c)) << r << "," << c;
  }
  EXPECT_EQ(cell(4, 12), old(4, 12));
  EXPECT_EQ(cell(15, 13), old(15, 13));
  EXPECT_EQ(Char(4, 15), 0xD5);  // frame style 4 corner
  // The save runs row by row, 32 cells a row: element 32 is row 5, column 13. Finding the old page
  // there, although this window zooms open, shows that the whole area was saved before the first
  // box was drawn.
  for (int e = 0; e < 352; ++e) {
    const int r = 4 + e / 32, c = 13 + e % 32;
    ASSERT_EQ(static_cast<std::uint16_t>(ScreenBuffer[e]), old(r, c)) << "element " << e;
  }
  RemoveWindow();
  EXPECT_EQ(Page(), before);
}

TEST_F(Windowing, RightShadowBlanksItsStripAndIsRemovedWithTheWindow) {
  FillPattern();
  const auto before = Page();
  MakeWindow(4, 15, 10, 30, 0x3E, 4, 2, 0);
  for (int r = 5; r <= 13; ++r) {
    EXPECT_EQ(machine.CellAt(r, 45), 0x0020);
    EXPECT_EQ(machine.CellAt(r, 46), 0x0020);
  }
  for (int c = 17; c <= 46; ++c) EXPECT_EQ(machine.CellAt(14, c), 0x0020);
  // One cell from each pair the shadow leaves out, now at the upper right and the lower left. The
  // check relies on the pattern having no black blank at these places.
  EXPECT_NE(machine.CellAt(4, 45), 0x0020);
  EXPECT_NE(machine.CellAt(14, 15), 0x0020);
  RemoveWindow();
  EXPECT_EQ(Page(), before);
}

TEST_F(Windowing, OtherShadowValuesGiveNoShadowAndZoomOnlyForOne) {
  for (std::int16_t shadow : {0, 3, -1}) {
    for (std::int16_t zoom : {0, 2, -1}) {
      Machine m;
      UseMachine(&m);
      ResetToolkit();
      MakeWindow(4, 15, 10, 30, 0x3E, 2, shadow, zoom);
      // 2 * 300 + 1: without a shadow just the window's own 10 x 30 cells are saved. A value taken
      // for a shadow would give 705, and would blacken the cell at row 14, column 17 checked next.
      EXPECT_EQ(StartOf(2), 601);
      EXPECT_EQ(m.CellAt(14, 17), 0x0720);
      EXPECT_LT(m.Now(), 4 * cga::kFrame);  // 300 cells saved and one box drawn, not five
    }
  }
  UseMachine(&machine);
}

TEST_F(Windowing, OverlappingWindowsAndShadowsComeBackExactly) {
  FillPattern();
  const auto original = Page();
  MakeWindow(3, 10, 12, 40, 0x1F, 2, 2, 0);
  PrtWindow(1, 2, "bottom window");
  const auto with_a = Page();
  MakeWindow(8, 30, 10, 35, 0x4E, 1, 1, 1);
  TitleWindow(2, "[ top ]");
  PrtCWindow(3, "top window text");
  MakeWindow(1, 1, 5, 20, 0x2F, 3, 2, 1);
  // Windows come off in the reverse of the order they were opened, each putting back the page as
  // it was before it, text and title of the windows below included. That is why two removals must
  // give exactly the page with the bottom window.
  RemoveWindow();
  RemoveWindow();
  EXPECT_EQ(Page(), with_a);
  RemoveWindow();
  EXPECT_EQ(Page(), original);
  EXPECT_EQ(WindowLevel, 0);
}

TEST_F(Windowing, SmallWindowsAreRecordedAndSavedButNotDrawnWhileTheirShadowIs) {
  FillPattern();
  const auto before = Page();
  // Two rows are too few for a frame, so the character at its corner stays. The shadow and the
  // save go by the measures alone: rows 5 to 7 and columns 10 to 31 are saved, and both strips lie
  // inside them.
  MakeWindow(5, 10, 2, 20, 0x4F, 2, 2, 1);
  EXPECT_EQ(WindowLevel, 1);
  EXPECT_EQ(Windows[1].rows, 2);
  EXPECT_EQ(Char(5, 10), before[(4 * 80 + 9) * 2]);
  EXPECT_EQ(machine.CellAt(6, 30), 0x0020);  // side strip, one row
  EXPECT_EQ(machine.CellAt(7, 12), 0x0020);  // bottom strip
  RemoveWindow();
  EXPECT_EQ(Page(), before);
}

TEST_F(Windowing, AShadowNeverBlackensCellsItsWindowDidNotSave) {
  // Small and wild measures, with either shadow: removing the window gives the page back, so
  // nothing was drawn outside the saved area. A negative size wraps the strip's height to
  // 32,767 rows if the shadow is drawn anyway.
  struct Case {
    std::int16_t row, col, rows, cols;
  };
  for (const Case& c : std::vector<Case>{{5, 10, 0, 20},
                                         {5, 10, 1, 20},
                                         {5, 10, 6, 0},
                                         {5, 10, -1, 20},
                                         {5, 10, 6, -1},
                                         {5, 10, -32768, 20},
                                         {5, 10, 6, -32768},
                                         {5, 10, -32768, -32768},
                                         {20, 70, -2, -3}}) {
    for (std::int16_t shadow : {1, 2}) {
      ResetToolkit();
      FillPattern();
      const auto before = Page();
      // RemoveWindow puts back only the cells that were saved, so a single cell blackened outside
      // them would still differ in the comparison of the whole page.
      MakeWindow(c.row, c.col, c.rows, c.cols, 0x4F, 2, shadow, 0);
      RemoveWindow();
      EXPECT_EQ(Page(), before) << "rows " << c.rows << ", cols " << c.cols << ", shadow "
                                << shadow;
    }
  }
}

TEST_F(Windowing, FrameSetsOfTheFiveStyles) {
  const std::vector<std::vector<std::string>> golden = {
      {"┌────┐", "│    │", "└────┘"}, {"╔════╗", "║    ║", "╚════╝"},
      {"╓────╖", "║    ║", "╙────╜"}, {"╒════╕", "│    │", "╘════╛"},
      {"◄════╗", "║    ║", "╚════╝"},
  };
  for (std::int16_t style = 1; style <= 5; ++style) {
    MakeBox(2, 3, 3, 6, 0x5E, style);
    for (int r = 0; r < 3; ++r) {
      // The styles count from 1 and the table from 0. The comparison is by glyph, with the codes
      // turned into the characters they show, so the expected boxes can be read as drawn.
      EXPECT_EQ(Glyphs(2 + r, 3, 6),
                golden[static_cast<std::size_t>(style - 1)][static_cast<std::size_t>(r)])
          << "style " << style;
    }
    for (int r = 2; r <= 4; ++r) {
      for (int c = 3; c <= 8; ++c) ASSERT_EQ(Attr(r, c), 0x5E);
    }
  }
  EXPECT_EQ(Char(2, 3), 17);
}

TEST_F(Windowing, ThreeByThreeBoxCellByCell) {
  MakeBox(5, 10, 3, 3, 0x1E, 1);
  EXPECT_EQ(Text(5, 10, 3), "\xDA\xC4\xBF");
  EXPECT_EQ(Text(6, 10, 3), "\xB3 \xB3");
  EXPECT_EQ(Text(7, 10, 3), "\xC0\xC4\xD9");
  // The cells just left, right and below are still blank, so the box keeps to its three rows and
  // columns.
  EXPECT_EQ(Char(5, 9), ' ');
  EXPECT_EQ(Char(5, 13), ' ');
  EXPECT_EQ(Char(8, 10), ' ');
}

TEST_F(Windowing, FramelessAndTooSmallBoxes) {
  FillPattern();
  const auto before = Page();
  MakeBox(5, 10, 2, 20, 0x1E, 0);
  MakeBox(5, 10, 20, 2, 0x1E, 2);
  EXPECT_EQ(Page(), before);
  std::vector<std::vector<std::uint8_t>> results;
  // Numbers outside the five styles all mean a blank area without a frame. The pattern is drawn
  // again before each, so that the three pages can be compared as a whole.
  for (std::int16_t style : {0, 6, -1}) {
    FillPattern();
    MakeBox(3, 3, 4, 7, 0x2A, style);
    results.push_back(Page());
    for (int r = 3; r <= 6; ++r) EXPECT_EQ(Text(r, 3, 7), "       ");
  }
  EXPECT_EQ(results[0], results[1]);
  EXPECT_EQ(results[0], results[2]);
  MakeBox(3, 3, 4, 7, 0x2A, 2);
  const auto once = Page();
  MakeBox(3, 3, 4, 7, 0x2A, 2);
  EXPECT_EQ(Page(), once);
}

TEST_F(Windowing, TitlesInTheSixLocations) {
  const std::string title = "[ Location 1 ]";
  struct Case {
    std::int16_t location;
    int row, col;
  };
  for (const Case& c :
       std::vector<Case>{{1, 2, 7}, {2, 2, 32}, {3, 2, 59}, {4, 11, 7}, {5, 11, 32}, {6, 11, 59}}) {
    Machine m;
    UseMachine(&m);
    ResetToolkit();
    MakeWindow(2, 5, 10, 70, fnattr(15, 5), 2, 1, 0);
    TitleWindow(c.location, title);
    EXPECT_EQ(Text(c.row, c.col, 14), title) << "location " << c.location;
    EXPECT_EQ(Attr(c.row, c.col), 95);
  }
  UseMachine(&machine);
  ResetToolkit();
  MakeWindow(2, 5, 10, 70, fnattr(15, 5), 2, 1, 0);
  const auto before = Page();
  // Locations outside 1 to 6 and an empty title change nothing.
  TitleWindow(0, title);
  TitleWindow(7, title);
  TitleWindow(1, "");
  EXPECT_EQ(Page(), before);
  TitleWindow(1, "[ Long title ]");
  // A new title does not clear the old one: its five characters replace the first five, and the
  // rest stays.
  TitleWindow(1, "[ x ]");
  EXPECT_EQ(Text(2, 7, 14), "[ x ]g title ]");
  // PrtCWindow on the same row centres one column further right on an even width.
  PrtCWindow(9, title);
  EXPECT_EQ(Text(11, 33, 14), title);
}

TEST_F(Windowing, CentredTitleAndPrtCWindowAgreeOnOddWidths) {
  // The width leaves 31 - 3 = 28 columns, which halve evenly to 14, so both start at 5 + 14 = 19
  // and the difference seen on even widths does not arise.
  MakeWindow(3, 5, 6, 31, 0x1F, 2, 0, 0);
  TitleWindow(2, "abc");
  PrtCWindow(2, "abc");
  EXPECT_EQ(Text(3, 19, 3), "abc");
  EXPECT_EQ(Text(5, 19, 3), "abc");
}

TEST_F(Windowing, WindowTextIsRelativeToTheTopWindow) {
  MakeWindow(17, 55, 7, 24, 0x60, 1, 0, 0);
  PrtWindow(1, 2, "By:");
  EXPECT_EQ(Text(18, 57, 3), "By:");
  EXPECT_EQ(Attr(18, 57), 0x60);
  MakeWindow(5, 10, 8, 30, 0x70, 2, 0, 0);
  PrtCWindow(2, "WINDOW");
  EXPECT_EQ(Text(7, 22, 6), "WINDOW");
  // 27 columns are left over beside the text, and the odd one goes to the left: it starts at
  // column 10 + 14 = 24.
  PrtCWindow(3, "3.2");
  EXPECT_EQ(Text(8, 24, 3), "3.2");
  // Row 0 is the frame's top row, so this text lies outside the interior and survives ClearWindow
  // below.
  PrtWindow(0, 2, "top");
  EXPECT_EQ(Text(5, 12, 3), "top");
  ClearWindow();
  for (int r = 6; r <= 11; ++r) EXPECT_EQ(Text(r, 11, 28), std::string(28, ' '));
  EXPECT_EQ(Text(5, 12, 3), "top");
  EXPECT_EQ(Char(6, 10), 0xBA);
  EXPECT_EQ(Char(6, 39), 0xBA);
  EXPECT_EQ(Char(12, 10), 0xC8);
  LocateWindow(2, 3);
  EXPECT_EQ(machine.text.row, 7);
  EXPECT_EQ(machine.text.col, 13);
  RemoveWindow();
  // With the upper window gone, the same calls refer to the first one again: row 17 + 2, column 55
  // + 2.
  PrtWindow(2, 2, "again");
  EXPECT_EQ(Text(19, 57, 5), "again");
}

TEST_F(Windowing, OverflowingTextOutsideTheSavedAreaStays) {
  MakeWindow(5, 10, 5, 10, 0x1F, 1, 0, 0);
  // The text is not cut at the frame. It starts at column 11, so nine characters fall in the saved
  // area, which ends at column 19, and go with the window, while the 17 from column 20 on remain.
  PrtWindow(1, 1, "a text far too long for it");
  RemoveWindow();
  EXPECT_EQ(Text(6, 20, 17), "r too long for it");
  EXPECT_EQ(Text(6, 11, 9), "         ");
}

TEST_F(Windowing, FnattrTable) {
  struct Case {
    std::int16_t fg, bg, attr;
  };
  // An ink of 16 or more gives the blink bit plus what is over 16: 31 on 5 is 128 + 15 + 80 = 223,
  // and 32 on 0 is 128 + 16 = 144. Background 8 reaches the same top bit, so 7 on 8 is 135.
  for (const Case& c : std::vector<Case>{{0, 7, 112},
                                         {15, 1, 31},
                                         {15, 0, 15},
                                         {16, 0, 128},
                                         {31, 5, 223},
                                         {14, 5, 94},
                                         {0, 0, 0},
                                         {7, 8, 135},
                                         {32, 0, 144},
                                         {7, 1, 23}}) {
    EXPECT_EQ(fnattr(c.fg, c.bg), c.attr) << c.fg << "," << c.bg;
  }
  // Compiles only while fnattr can be evaluated at compile time, which callers may need for
  // constants.
  static_assert(fnattr(0, 7) == 112);
}

}  // namespace
}  // namespace kestrel::test
