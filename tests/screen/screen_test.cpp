// The six cell routines: offsets, display selection, wrap on the grid, centring, the retrace
// pace, save and restore, and cells off the page.
#include "kestrel/screen/screen.h"

#include "kestrel/screen/detail/display.h"
#include "support.h"

namespace kestrel::test {
namespace {

using kestrel_internal::CellOffset;
using kestrel_internal::Display;
using kestrel_internal::SelectDisplay;

using CellRoutines = MachineTest;

TEST_F(CellRoutines, CellOffsetsOfTheGrid) {
  const Display d = SelectDisplay();
  struct Case {
    std::int16_t row, col;
    std::uint16_t offset;
  };
  for (const Case& c : std::vector<Case>{{1, 1, 0},
                                         {1, 80, 158},
                                         {2, 1, 160},
                                         {25, 80, 3998},
                                         {5, 81, 800},
                                         {5, 0, 638},
                                         {0, 1, 65376}}) {
    EXPECT_EQ(CellOffset(d, c.row, c.col), c.offset) << c.row << "," << c.col;
  }
}

TEST_F(CellRoutines, DisplayIsChosenFromTheModeOnEveryCall) {
  struct Case {
    std::uint8_t mode;
    std::uint16_t segment, port;
  };
  for (const Case& c : std::vector<Case>{{3, 0xB800, 0x3DA},
                                         {2, 0xB800, 0x3DA},
                                         {7, 0xB000, 0x3BA},
                                         {0, 0xB800, 0x3DA},
                                         {19, 0xB800, 0x3DA}}) {
    machine.SetVideoMode(c.mode);
    const Display d = SelectDisplay();
    EXPECT_EQ(d.segment, c.segment);
    EXPECT_EQ(d.status_port, c.port);
  }
  machine.SetVideoMode(7);
  QFILL(1, 1, 1, 1, 'M', 7);
  EXPECT_EQ(machine.ReadWord(mda::kSegment, 0), 0x074D);
  EXPECT_EQ(machine.ReadWord(cga::kSegment, 0), 0x0720);
  machine.SetVideoMode(3);
  QFILL(1, 1, 1, 1, 'C', 7);
  EXPECT_EQ(machine.ReadWord(cga::kSegment, 0), 0x0743);
}

TEST_F(CellRoutines, StartOffsetFollowsTheReportedColumnsWhileTheRowStepStaysAt160) {
  machine.SetVideoMode(1, 40);
  QFILL(2, 1, 2, 1, 'x', 7);
  EXPECT_EQ(machine.ReadByte(cga::kSegment, 80), 'x');        // (2,1) with 40 columns
  EXPECT_EQ(machine.ReadByte(cga::kSegment, 80 + 160), 'x');  // next rectangle row
}

TEST_F(CellRoutines, QprintWritesTextAndWrapsPastColumn80) {
  QPRINT(5, 78, "WINDOW", 23);
  EXPECT_EQ(Text(5, 78, 3), "WIN");
  EXPECT_EQ(Text(6, 1, 3), "DOW");
  for (int c : {78, 79, 80}) EXPECT_EQ(Attr(5, c), 23);
  EXPECT_EQ(Attr(6, 4), 7);
  EXPECT_EQ(machine.CellAt(5, 78), 23 * 256 + 'W');
}

TEST_F(CellRoutines, EmptyQprintTouchesNothing) {
  QPRINT(1, 1, "", 7);
  QPRINTC(1, 1, 80, "", 7);
  EXPECT_EQ(machine.Now(), 0);
  EXPECT_EQ(machine.AccessCount(), 0u);
}

TEST_F(CellRoutines, QprintcCentresBetweenTheTwoColumns) {
  struct Case {
    std::int16_t col1, col2;
    std::string text;
    int start;
  };
  const std::vector<Case> cases = {
      {10, 70, "This is selection no. 3", 29},
      {1, 80, "WINDOW", 37},
      {15, 45, "WINDOW", 27},
      {10, 20, "x", 15},
      {10, 70, "Press enter to return to main menu...", 22},
      // Only the low 8 bits of each column count, summed in 8 bits.
      {256 + 10, 70, "ab", 39},
      {200, 100, "ab", 21},  // (300 mod 256) / 2 - 1
  };
  for (const Case& c : cases) {
    Machine m;
    UseMachine(&m);
    QPRINTC(3, c.col1, c.col2, c.text, 7);
    std::string s;
    for (std::size_t i = 0; i < c.text.size(); ++i) {
      s += static_cast<char>(m.CellAt(3, c.start + static_cast<int>(i)) & 0xFF);
    }
    EXPECT_EQ(s, c.text) << c.col1 << "," << c.col2;
    EXPECT_EQ(m.CellAt(3, c.start - 1) & 0xFF, ' ');
  }
  UseMachine(&machine);
}

TEST_F(CellRoutines, QfillCoversTheRectangleRowMajorWithoutClipping) {
  QFILL(1, 1, 25, 80, 32, 23);
  for (int r = 1; r <= 25; ++r) {
    for (int c = 1; c <= 80; ++c) ASSERT_EQ(machine.CellAt(r, c), 5920);  // 1720h
  }
  QFILL(10, 79, 2, 4, 'x', 7);
  for (auto [r, c] : std::vector<std::pair<int, int>>{
           {10, 79}, {10, 80}, {11, 1}, {11, 2}, {11, 79}, {11, 80}, {12, 1}, {12, 2}}) {
    EXPECT_EQ(Char(r, c), 'x') << r << "," << c;
  }
  EXPECT_EQ(Char(11, 3), ' ');
  EXPECT_EQ(Char(12, 3), ' ');
  EXPECT_EQ(Char(11, 78), ' ');
  const auto before = machine.AccessCount();
  QFILL(4, 4, 1, 1, 'y', 7);
  EXPECT_EQ(Char(4, 4), 'y');
  EXPECT_EQ(Char(4, 5), ' ');
  // One cell: two polls of the status register at least, one word written.
  EXPECT_GE(machine.AccessCount() - before, 3u);
}

TEST_F(CellRoutines, QattrChangesOnlyAttributes) {
  FillPattern();
  const auto before = Page();
  QATTR(3, 10, 4, 20, 0x4E);
  const auto after = Page();
  for (int i = 0; i < kPageBytes; i += 2) {
    const int r = i / 160 + 1, c = (i % 160) / 2 + 1;
    EXPECT_EQ(after[i], before[i]);
    const bool inside = r >= 3 && r <= 6 && c >= 10 && c <= 29;
    EXPECT_EQ(after[i + 1], inside ? 0x4E : before[i + 1]) << r << "," << c;
  }
}

// Machine time of one routine call, and the number of cells it writes.
template <typename F>
MachineTime TimeOf(Machine& m, F&& f) {
  const MachineTime start = m.Now();
  f();
  return m.Now() - start;
}

TEST_F(CellRoutines, FullScreenFillTakesTenFramesOneCellPerDisplayedLine) {
  QFILL(1, 1, 1, 1, 32, 7);  // fall into step with the beam
  const MachineTime t = TimeOf(machine, [] { QFILL(1, 1, 25, 80, 32, 23); });
  EXPECT_NEAR(static_cast<double>(t), 10.0 * cga::kFrame, cga::kLine);
}

TEST_F(CellRoutines, EveryRoutineWaitsForOneRetracePerCell) {
  // Started in step, n cells on displayed lines take n lines (never more than 200 in a frame).
  struct Case {
    const char* name;
    std::function<void()> draw;
    int cells;
  };
  std::array<std::int16_t, 64> buffer{};
  const std::vector<Case> cases = {
      {"QPRINT", [] { QPRINT(1, 1, "0123456789", 7); }, 10},
      {"QPRINTC", [] { QPRINTC(1, 1, 80, "01234567", 7); }, 8},
      {"QFILL", [] { QFILL(2, 2, 3, 4, 'x', 7); }, 12},
      {"QATTR", [] { QATTR(2, 2, 3, 4, 0x1F); }, 12},
      {"QSAVE", [&] { QSAVE(2, 2, 3, 4, buffer); }, 12},
      {"QREST", [&] { QREST(2, 2, 3, 4, buffer); }, 12},
  };
  for (const Case& c : cases) {
    Machine m;
    UseMachine(&m);
    QFILL(1, 1, 1, 1, 32, 7);
    const MachineTime t = TimeOf(m, c.draw);
    EXPECT_EQ(t / cga::kLine, c.cells) << c.name;
  }
  UseMachine(&machine);
}

TEST_F(CellRoutines, StringsHoldInterruptsOffWhileRectanglesLetThemInBetweenRows) {
  // Ten frames of drawing cross three tick boundaries. The timer's latch holds one request, so
  // the ticks that arrive show how long interrupts were masked.
  QFILL(1, 1, 1, 1, 32, 7);
  QPRINT(1, 1, std::string(2000, 'x'), 7);  // masked throughout: one tick gets through
  EXPECT_EQ(machine.TickCount(), 1u);
  EXPECT_TRUE(machine.InterruptsEnabled());

  Machine m;
  UseMachine(&m);
  QFILL(1, 1, 1, 1, 32, 7);
  QFILL(1, 1, 2, 1000, 'y', 7);  // unmasked between the two rows: one tick per row
  EXPECT_EQ(m.TickCount(), 2u);
  EXPECT_GT(m.Now(), 3 * timing::kTick);
  UseMachine(&machine);
}

TEST_F(CellRoutines, SaveAndRestoreRoundTripWhateverIsDrawnBetween) {
  FillPattern();
  const auto before = Page();
  std::vector<std::int16_t> run(11 * 32 + 5, -1);
  QSAVE(4, 13, 11, 32, run);
  EXPECT_EQ(static_cast<std::uint16_t>(run[0]), machine.CellAt(4, 13));
  EXPECT_EQ(static_cast<std::uint16_t>(run[31]), machine.CellAt(4, 44));
  EXPECT_EQ(static_cast<std::uint16_t>(run[32]), machine.CellAt(5, 13));
  EXPECT_EQ(static_cast<std::uint16_t>(run[351]), machine.CellAt(14, 44));
  for (std::size_t i = 352; i < run.size(); ++i) EXPECT_EQ(run[i], -1) << "element " << i;
  QFILL(1, 1, 25, 80, 'z', 0x4F);
  QREST(4, 13, 11, 32, run);
  const auto after = Page();
  for (int i = 0; i < kPageBytes; i += 2) {
    const int r = i / 160 + 1, c = (i % 160) / 2 + 1;
    const bool inside = r >= 4 && r <= 14 && c >= 13 && c <= 44;
    if (inside) {
      ASSERT_EQ(after[i], before[i]);
      ASSERT_EQ(after[i + 1], before[i + 1]);
    } else {
      ASSERT_EQ(after[i], 'z');
    }
  }
  std::array<std::int16_t, 1> one{};
  QSAVE(4, 13, 1, 1, one);
  EXPECT_EQ(static_cast<std::uint16_t>(one[0]), machine.CellAt(4, 13));
}

TEST_F(CellRoutines, SaveNeverWritesPastTheEndOfItsRun) {
  std::array<std::int16_t, 8> storage{};
  storage.fill(-1);
  QSAVE(1, 1, 3, 3, std::span(storage).first(5));
  EXPECT_EQ(storage[4], 0x0720);
  EXPECT_EQ(storage[5], -1);
  // Restoring from a short run leaves the cells it has no element for.
  QFILL(1, 1, 3, 3, 'q', 7);
  QREST(1, 1, 3, 3, std::span<const std::int16_t>(storage).first(2));
  EXPECT_EQ(Text(1, 1, 3), "  q");
}

TEST_F(CellRoutines, CellsOffThePageAreSkippedWithoutWaiting) {
  const std::vector<std::uint8_t> beyond(machine.DisplayMemory().begin() + kPageBytes,
                                         machine.DisplayMemory().end());
  QPRINT(25, 79, "abcdef", 7);  // (25,79), (25,80), then past the last cell
  EXPECT_EQ(Text(25, 79, 2), "ab");
  QFILL(24, 1, 5, 80, 'w', 7);
  QPRINT(0, 1, "zz", 7);                       // row 0 lies before the first cell
  QPRINTC(1, 1, 2, std::string(300, 'c'), 7);  // starts far left of column 1
  QATTR(-3, -5, 10, 10, 0x70);
  const std::vector<std::uint8_t> after(machine.DisplayMemory().begin() + kPageBytes,
                                        machine.DisplayMemory().end());
  EXPECT_EQ(after, beyond);
  EXPECT_EQ(Char(24, 1), 'w');
  EXPECT_EQ(Char(25, 80), 'w');
  // The 300-character text starts at column -149 of row 1: its cells from (1,1) on land.
  EXPECT_EQ(Char(1, 1), 'c');
  const MachineTime t0 = machine.Now();
  QFILL(200, 1, 10, 10, 'x', 7);  // wholly off the page: no cell, no wait
  EXPECT_LT(machine.Now() - t0, cga::kLine);
}

}  // namespace
}  // namespace kestrel::test
