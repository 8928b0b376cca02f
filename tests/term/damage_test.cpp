// The machine's damage record against comparing every cell: a writer told the damage writes the
// same bytes as one that must compare all cells, frame after frame of random work on the cell
// memory, for a writer shown every frame and one shown only some.
#include <gtest/gtest.h>

#include <string>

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
  const Frame after = Frame::Of(machine);
  std::vector<int> changed;
  after.ChangedSince(before.mark, false).ForEach([&](int i) { changed.push_back(i); });
  EXPECT_EQ(changed, (std::vector<int>{5, 7, 1998, 1999}));
  // Blink changing: every cell with attribute bit 7 besides.
  machine.WriteWord(cga::kSegment, 2 * 100, 0x8F41);
  const Frame blinking = Frame::Of(machine);
  changed.clear();
  blinking.ChangedSince(after.mark, true).ForEach([&](int i) { changed.push_back(i); });
  EXPECT_EQ(changed, (std::vector<int>{100}));
  // Against a frame of another machine, a later frame, or none: every cell.
  Machine other;
  int all = 0;
  after.ChangedSince(Frame::Of(other).mark, false).ForEach([&](int) { ++all; });
  after.ChangedSince(blinking.mark, false).ForEach([&](int) { ++all; });
  Undamaged(after).ChangedSince(before.mark, false).ForEach([&](int) { ++all; });
  EXPECT_EQ(all, 3 * kScreenCellCount);
  // Cell memory lent out to be written unseen: no damage record from then on.
  (void)machine.MutableDisplayMemory();
  EXPECT_EQ(Frame::Of(machine).mark.machine, 0u);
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
        // Shown every frame, and shown every third frame only.
        ScreenWriter every(mode, cols, rows, caps), every_full(mode, cols, rows, caps);
        ScreenWriter some(mode, cols, rows, caps), some_full(mode, cols, rows, caps);
        for (int frame = 0; frame < 600; ++frame) {
          for (int steps = frame % 4; steps >= 0; --steps) work.Step(machine);
          const Frame f = Frame::Of(machine);
          if (frame == 300) every.Invalidate(), every_full.Invalidate();
          ASSERT_EQ(every.Render(f), every_full.Render(Undamaged(f))) << "frame " << frame;
          if (frame % 3 == 0) {
            ASSERT_EQ(some.Render(f), some_full.Render(Undamaged(f))) << "frame " << frame;
          }
        }
      }
    }
  }
}

}  // namespace
}  // namespace kestrel::test
