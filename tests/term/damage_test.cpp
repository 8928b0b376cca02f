// The machine's damage record against comparing every cell: a writer told the damage writes the
// same bytes as one that must compare all cells of the machine's output taken afresh, frame
// after frame of random work on the cell memory, for a writer shown every frame and one shown
// only some.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kestrel/term/frame.h"
#include "kestrel/term/screen_writer.h"
#include "random_writes.h"
#include "terminal_check.h"

namespace kestrel::test {
namespace {

// The frame without its damage record: whoever is shown it compares every cell.
Frame Undamaged(Frame f) {
  f.mark = {};
  return f;
}

std::vector<int> Cells(const CellSet& set) {
  std::vector<int> cells;
  set.ForEach([&](int i) { cells.push_back(i); });
  return cells;
}

// Cells first .. last.
std::vector<int> Span(int first, int last) {
  std::vector<int> cells;
  for (int i = first; i <= last; ++i) cells.push_back(i);
  return cells;
}

TEST(Damage, AFrameTellsTheCellsWrittenSinceAnEarlierOne) {
  Machine machine;
  const Frame before = Frame::Of(machine);
  machine.SetPace(Pace::kInstant);
  machine.WriteByte(cga::kSegment, 2 * 5 + 1, 0x1E);  // cell 5
  machine.WriteWord(cga::kSegment, static_cast<std::uint16_t>(cga::kMemoryBytes + 2 * 7),
                    0x0741);                                 // 7
  machine.WriteWord(0xA000, 2 * 9, 0x0741);                  // no memory there
  machine.WriteWord(cga::kSegment, kPageBytes + 2, 0x0741);  // off the page
  kestrel_internal::CellRun run{.op = kestrel_internal::CellRun::Op::kWriteAttr,
                                .segment = cga::kSegment,
                                .status_port = cga::kStatusPort,
                                .offset = 2 * 1998,
                                .count = 2,
                                .word = 0x17};
  machine.RetraceRun(run);  // cells 1998 and 1999
  // Brought up from the frame before: the very cells, and the frame is the machine's output.
  Frame after = before;
  after.Update(machine);
  EXPECT_EQ(after, Frame::Of(machine));
  EXPECT_EQ(Cells(after.ChangedSince(before.mark, false)), (std::vector<int>{5, 7, 1998, 1999}));
  // Brought up again with nothing written meanwhile: still the very cells since before.
  after.Update(machine);
  EXPECT_EQ(Cells(after.ChangedSince(before.mark, false)), (std::vector<int>{5, 7, 1998, 1999}));
  // Taken afresh: the rows written since, every cell of them.
  std::vector<int> rows = Span(0, 79);
  for (const int i : Span(1920, 1999)) rows.push_back(i);
  EXPECT_EQ(Cells(Frame::Of(machine).ChangedSince(before.mark, false)), rows);
  // Blink changing: every cell with attribute bit 7 besides.
  machine.WriteWord(cga::kSegment, 2 * 100, 0x8F41);
  Frame blinking = after;
  blinking.Update(machine);
  EXPECT_EQ(Cells(blinking.ChangedSince(after.mark, true)), (std::vector<int>{100}));
  // Against a frame of another machine, a later frame, or none: every cell.
  Machine other;
  int all = 0;
  after.ChangedSince(Frame::Of(other).mark, false).ForEach([&](int) { ++all; });
  after.ChangedSince(blinking.mark, false).ForEach([&](int) { ++all; });
  Undamaged(after).ChangedSince(before.mark, false).ForEach([&](int) { ++all; });
  EXPECT_EQ(all, 3 * kScreenCellCount);
  // A frame of another machine brought up from this one's: that machine's output, all of it.
  Frame switched = after;
  switched.Update(other);
  EXPECT_EQ(switched, Frame::Of(other));
  // Cell memory lent out to be written unseen: no damage record from then on.
  (void)machine.MutableDisplayMemory();
  EXPECT_EQ(Frame::Of(machine).mark.machine, 0u);
}

// A presenter that shows a frame, lets the next ones go by and shows a later one is told every
// cell that changed since the one it showed: the rows written since, whole, where the frame
// shown was not the one the later frame was brought up from.
TEST(Damage, APresenterThatSkipsFramesIsToldEveryCellChangedSinceTheFrameItShowed) {
  Machine machine;
  machine.SetPace(Pace::kInstant);
  const auto put = [&](int cell, std::uint16_t value) {
    machine.WriteWord(cga::kSegment, static_cast<std::uint16_t>(2 * cell), value);
  };
  Frame frame = Frame::Of(machine);  // frame 1, shown
  const Frame shown = frame;
  const std::vector<std::vector<std::pair<int, std::uint16_t>>> skipped_then_presented = {
      {{10, 0x1E41}},                                // 2
      {{500, 0x0742}, {1041, 0x0743}},               // 3
      {{10, shown.cells[10]}},                       // 4: cell 10 written back as it was
      {},                                            // 5: nothing
      {{1999, 0x7020}, {510, 0x0744}, {11, 0x0745}}  // 6, presented
  };
  std::vector<FrameMark> marks;  // of frames 2 .. 6
  for (const auto& writes : skipped_then_presented) {
    for (const auto& [cell, value] : writes) put(cell, value);
    frame.Update(machine);
    marks.push_back(frame.mark);
  }
  ASSERT_EQ(frame, Frame::Of(machine));
  const CellSet told = frame.ChangedSince(shown.mark, false);
  for (int i = 0; i < kScreenCellCount; ++i) {
    if (frame.cells[static_cast<std::size_t>(i)] != shown.cells[static_cast<std::size_t>(i)]) {
      EXPECT_TRUE(told.Has(i)) << "cell " << i << " changed and is not told";
    }
  }
  // Rows 0, 6, 13 and 24 were written since frame 1, whole; no other cell is told.
  std::vector<int> rows = Span(0, 79);
  for (const int r : {6, 13, 24}) {
    for (const int i : Span(r * 80, r * 80 + 79)) rows.push_back(i);
  }
  EXPECT_EQ(Cells(told), rows);
  // A presenter that showed frame 5 is told the cells of frame 6 alone.
  EXPECT_EQ(Cells(frame.ChangedSince(marks[3], false)), (std::vector<int>{11, 510, 1999}));
}

TEST(Damage, TheWriterToldTheDamageWritesWhatComparingEveryCellWrites) {
  const TerminalCapabilities kErase = {.ech = true, .el = true, .rep = true, .bce = true};
  for (const ColourMode mode : kModes) {
    for (const TerminalCapabilities& caps : {TerminalCapabilities{}, kErase}) {
      for (const auto& [cols, rows] : {std::pair{84, 27}, std::pair{80, 25}}) {
        SCOPED_TRACE(ModeName(mode) + (caps.rep ? " erase and repeat " : " ") +
                     std::to_string(cols));
        Machine machine;
        RandomWrites work(static_cast<std::uint32_t>(cols * 7 + static_cast<int>(mode)));
        // Shown every frame, and shown every third frame only; the first of each pair is shown
        // the frame as a session takes it, brought up from the one before, the second the
        // machine's output taken afresh with no damage record.
        ScreenWriter every(mode, cols, rows, caps), every_full(mode, cols, rows, caps);
        ScreenWriter some(mode, cols, rows, caps), some_full(mode, cols, rows, caps);
        Frame f;
        for (int frame = 0; frame < 600; ++frame) {
          for (int steps = frame % 4; steps >= 0; --steps) work.Step(machine);
          f.Update(machine);
          const Frame afresh = Undamaged(Frame::Of(machine));
          if (frame == 300) every.Invalidate(), every_full.Invalidate();
          ASSERT_EQ(every.Render(f), every_full.Render(afresh)) << "frame " << frame;
          if (frame % 3 == 0) {
            ASSERT_EQ(some.Render(f), some_full.Render(afresh)) << "frame " << frame;
          }
        }
      }
    }
  }
}

}  // namespace
}  // namespace kestrel::test
