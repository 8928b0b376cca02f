// The emulated PC: status-register timing, the fast-forwarded polling, the timer tick and the
// interrupt flag, the keyboard buffer, cell memory and the registers.
#include <algorithm>
#include <random>
#include <stdexcept>
#include <string>
#include <tuple>

#include "support.h"

namespace kestrel::test {

using kestrel_internal::CellRun;
namespace {

using MachineTiming = MachineTest;

// Moves the machine clock to t (which must not lie behind it).
void MoveTo(Machine& m, MachineTime t) {
  // Advance takes a length of time, not a moment, and it runs the ticks and frame handlers that
  // fall due on the way.
  m.Advance(t - m.Now());
}

TEST_F(MachineTiming, CgaStatusBitsFollowTheBeam) {
  struct Case {
    int line, ch;
    std::uint8_t status;
  };
  const std::vector<Case> cases = {
      {0, 0, 0x00},    {0, 79, 0x00},    {0, 80, 0x01},  {0, 113, 0x01},
      {199, 79, 0x00}, {199, 80, 0x01},  {200, 0, 0x01}, {223, 113, 0x01},
      {224, 0, 0x09},  {239, 113, 0x09}, {240, 0, 0x01}, {261, 113, 0x01},
  };
  for (const Case& c : cases) {
    Machine m;
    // The clock only goes forward, so each case takes a fresh machine. Starting five frames in
    // shows that the status depends on the place within the frame and not on the time since
    // power-on.
    MoveTo(m, 5 * cga::kFrame + c.line * cga::kLine + c.ch * cga::kCharTime);
    EXPECT_EQ(m.In(cga::kStatusPort), c.status) << "line " << c.line << " char " << c.ch;
  }
}

TEST_F(MachineTiming, PollingIsFastForwardedToTheSamePollAsAPlainLoop) {
  // A fixed seed gives the same trials on every run, so a failing start time can be reproduced.
  std::mt19937 rng(1234);
  struct Wait {
    std::uint16_t port;
    std::uint8_t mask, want;
  };
  const std::vector<Wait> waits = {{cga::kStatusPort, 1, 0}, {cga::kStatusPort, 1, 1},
                                   {cga::kStatusPort, 8, 8}, {cga::kStatusPort, 8, 0},
                                   {mda::kStatusPort, 1, 1}, {mda::kStatusPort, 1, 0}};
  for (int trial = 0; trial < 400; ++trial) {
    const MachineTime start = rng() % (3 * cga::kFrame);
    // The six waits take turns, so each of them meets at least 66 of the 400 random start times.
    const Wait w = waits[trial % waits.size()];
    Machine plain, fast;
    MoveTo(plain, start);
    MoveTo(fast, start);
    std::uint8_t v = 0;
    // The read that finds the wanted bits costs its access time too, so the loop reads first and
    // tests afterwards.
    do {
      v = plain.In(w.port);
    } while ((v & w.mask) != w.want);
    EXPECT_EQ(fast.PollStatus(w.port, w.mask, w.want), v);
    ASSERT_EQ(fast.Now(), plain.Now()) << "start " << start << " port " << w.port;
    // The skipped polls must still be counted as accesses, although they were never made one by
    // one.
    EXPECT_EQ(fast.AccessCount(), plain.AccessCount());
  }
}

// A run of cells done the way the real machine does it: one status read at a time, then the
// cell's accesses, for every cell.
void PlainRun(Machine& m, const CellRun& run) {
  for (std::int64_t i = 0; i < run.count; ++i) {
    // Waiting first for bit 0 to clear and then for it to set catches the start of a blank period.
    // With the second loop alone, a cell could begin in the middle of one, and several cells could
    // share the same one.
    while ((m.In(run.status_port) & 1) != 0) {
    }
    while ((m.In(run.status_port) & 1) != 1) {
    }
    const auto offset = static_cast<std::uint16_t>(run.offset + 2 * i);
    switch (run.op) {
      case CellRun::Op::kWriteWord:
        // A source array gives each cell its own word; without one, every cell gets run.word.
        m.WriteWord(run.segment, offset,
                    run.source ? static_cast<std::uint16_t>(run.source[i]) : run.word);
        break;
      case CellRun::Op::kWriteAttr:
        // The attribute is the odd byte of a cell. Only the low byte of run.word is used, and the
        // character stays as it was.
        m.WriteByte(run.segment, static_cast<std::uint16_t>(offset + 1),
                    static_cast<std::uint8_t>(run.word));
        break;
      case CellRun::Op::kWriteCharAttr:
        // Two byte writes make two accesses where kWriteWord makes one, so the time and the access
        // count differ between these operations.
        m.WriteByte(run.segment, offset, static_cast<std::uint8_t>(run.chars[i]));
        m.WriteByte(run.segment, static_cast<std::uint16_t>(offset + 1),
                    static_cast<std::uint8_t>(run.word));
        break;
      case CellRun::Op::kReadWord:
        run.dest[i] = static_cast<std::int16_t>(m.ReadWord(run.segment, offset));
        break;
    }
  }
}

// What the outside sees of a machine at each frame boundary: the time, the tick count and a
// hash of the page, so that two machines can be compared event by event.
struct FrameLog {
  // Declared before the hook, so on destruction the handler is removed before the vector it
  // appends to is gone.
  std::vector<std::tuple<std::int64_t, MachineTime, std::uint32_t, std::uint64_t>> frames;
  HookHandle hook;
  void Attach(Machine& m) {
    // The handler keeps the address of this log and of the machine, so the log must stay where it
    // is once attached.
    hook = m.on_frame.Add([this, &m](std::int64_t frame) {
      std::uint64_t h = 14695981039346656037ull;
      // Multiplying after each cell makes the hash depend on the order of the cells as well as on
      // their values.
      for (const std::uint16_t cell : m.Page()) h = (h ^ cell) * 1099511628211ull;
      frames.emplace_back(frame, m.Now(), m.TickCount(), h);
    });
  }
};

// Runs random cell runs on two machines, one through PlainRun and one through RetraceRun, and
// demands the same clock, accesses, ticks, page and frame-by-frame history. The frame log matters
// because equal final pages would not show a cell written in the wrong frame.
TEST_F(MachineTiming, CellRunsMatchPlainPollingCellForCell) {
  std::mt19937 rng(4321);
  const CellRun::Op ops[] = {CellRun::Op::kWriteWord, CellRun::Op::kWriteAttr,
                             CellRun::Op::kWriteCharAttr, CellRun::Op::kReadWord};
  const std::string text(2000, 'q');
  std::vector<std::int16_t> source(2000), plain_dest(2000), fast_dest(2000);
  for (std::size_t k = 0; k < source.size(); ++k) source[k] = static_cast<std::int16_t>(rng());
  for (int trial = 0; trial < 600; ++trial) {
    const bool mono = trial % 3 == 2;
    Machine plain, fast;
    for (Machine* m : {&plain, &fast}) m->SetVideoMode(mono ? 7 : 3);
    const MachineTime start = rng() % (4 * cga::kFrame);
    MoveTo(plain, start);
    MoveTo(fast, start);
    CellRun run;
    run.op = ops[rng() % 4];
    run.segment = mono ? mda::kSegment : cga::kSegment;
    run.status_port = mono ? mda::kStatusPort : cga::kStatusPort;
    // Every fifth trial may cover up to the full page of 2000 cells; the others stay at 300 or
    // fewer.
    run.count = 1 + rng() % (trial % 5 == 0 ? 2000 : 300);
    // Keeps the run inside the page and on a cell boundary. With 300 cells the largest offset is 2
    // * 1700 = 3400, and the last cell is then at 3400 + 598 = 3998; with 2000 cells the offset
    // can only be 0.
    run.offset = static_cast<std::uint16_t>(2 * (rng() % (2001 - run.count)));
    run.word = static_cast<std::uint16_t>(rng());
    run.chars = text.data();
    if (rng() % 2) run.source = source.data();
    const bool masked = rng() % 2;
    FrameLog plain_log, fast_log;
    plain_log.Attach(plain);
    fast_log.Attach(fast);
    if (masked) {
      // With interrupts masked, ticks that fall during the run are held back, so the fast path is
      // tested in that state too.
      plain.DisableInterrupts();
      fast.DisableInterrupts();
    }
    CellRun p = run, f = run;
    // Each machine reads into its own array, or the second run would overwrite the result it is
    // compared with.
    p.dest = plain_dest.data();
    f.dest = fast_dest.data();
    PlainRun(plain, p);
    fast.RetraceRun(f);
    SCOPED_TRACE(testing::Message() << "trial " << trial << " start " << start << " count "
                                    << run.count << (mono ? " mode 7" : " mode 3"));
    ASSERT_EQ(fast.Now(), plain.Now());
    EXPECT_EQ(fast.AccessCount(), plain.AccessCount());
    EXPECT_EQ(fast.TickCount(), plain.TickCount());
    EXPECT_EQ(fast.Page(), plain.Page());
    EXPECT_EQ(fast_log.frames, plain_log.frames);
    if (run.op == CellRun::Op::kReadWord) {
      EXPECT_TRUE(std::equal(fast_dest.begin(), fast_dest.begin() + run.count, plain_dest.begin()));
    }
    // Unmasking delivers a tick latched during the run, so the comparison below also covers the
    // latch, which the earlier tick count could not show.
    fast.EnableInterrupts();
    plain.EnableInterrupts();
    EXPECT_EQ(fast.TickCount(), plain.TickCount());
  }
}

TEST_F(MachineTiming, ImpossiblePollsAndPortsAreRefused) {
  // No poll of the monochrome port can ever give this answer, so a plain loop would never end.
  // std::invalid_argument derives from std::logic_error, so this line accepts either, while the
  // next one wants the narrower type.
  EXPECT_THROW(machine.PollStatus(mda::kStatusPort, 8, 8), std::logic_error);
  EXPECT_THROW(machine.PollStatus(0x60, 1, 1), std::invalid_argument);
}

TEST_F(MachineTiming, TicksAreDeliveredEvery786432Periods) {
  MoveTo(machine, timing::kTick - 1);
  EXPECT_EQ(machine.TickCount(), 0u);
  machine.Advance(1);
  EXPECT_EQ(machine.TickCount(), 1u);
  // One long Advance crosses nine more ticks, and with interrupts enabled none of them is lost.
  MoveTo(machine, 10 * timing::kTick);
  EXPECT_EQ(machine.TickCount(), 10u);
}

TEST_F(MachineTiming, MaskedTickIsLatchedUntilUnmasked) {
  machine.DisableInterrupts();
  MoveTo(machine, timing::kTick + 100);
  EXPECT_EQ(machine.TickCount(), 0u);
  machine.EnableInterrupts();
  EXPECT_EQ(machine.TickCount(), 1u);
  // The latch holds one request: a second tick that falls while masked is lost.
  machine.DisableInterrupts();
  // Ticks 2, 3 and 4 all fall while masked, yet the unmask delivers one, so the count goes from 1
  // to 2.
  MoveTo(machine, 4 * timing::kTick);
  machine.EnableInterrupts();
  EXPECT_EQ(machine.TickCount(), 2u);
}

TEST_F(MachineTiming, TickCountWrapsAtMidnight) {
  // A day of 1,573,040 ticks of 786,432 periods is over 10^12 periods, too many for 32 bits, hence
  // the cast before multiplying.
  machine.Advance(static_cast<MachineTime>(timing::kTicksPerDay) * timing::kTick);
  EXPECT_EQ(machine.TickCount(), 0u);
}

TEST_F(MachineTiming, WaitForTickChangeLandsOnTheFirstPollAfterTheTick) {
  // The start sets the grid of polls: 100 + 56,167 * 14 = 786,438, six periods after the tick.
  MoveTo(machine, 100);
  machine.WaitForTickChange();
  EXPECT_EQ(machine.TickCount(), 1u);
  // Polls every 14 periods from 100: the first at or after 786,432 is 786,438, then it costs 14.
  EXPECT_EQ(machine.Now(), 786'438 + timing::kAccess);
  // A masked tick cannot change the count, so the wait would never end and is refused.
  machine.DisableInterrupts();
  EXPECT_THROW(machine.WaitForTickChange(), std::logic_error);
}

TEST_F(MachineTiming, FrameHandlerRunsOncePerFrame) {
  std::vector<std::int64_t> frames;
  const HookHandle hook = machine.on_frame.Add([&](std::int64_t f) { frames.push_back(f); });
  // The boundaries crossed are numbered from 1; time 0 does not count as one, and the 5 periods
  // left over start no further call.
  machine.Advance(3 * cga::kFrame + 5);
  EXPECT_EQ(frames, (std::vector<std::int64_t>{1, 2, 3}));
}

TEST_F(MachineTiming, BlinkPhaseChangesEvery16Frames) {
  EXPECT_TRUE(machine.BlinkOn());
  MoveTo(machine, 16 * cga::kFrame - 1);
  EXPECT_TRUE(machine.BlinkOn());
  machine.Advance(1);
  EXPECT_FALSE(machine.BlinkOn());
  MoveTo(machine, 32 * cga::kFrame);
  EXPECT_TRUE(machine.BlinkOn());
}

using MachineKeyboard = MachineTest;

TEST_F(MachineKeyboard, BufferHoldsFifteenKeysAndDropsTheSixteenth) {
  for (int i = 0; i < Machine::kKeyBufferSize; ++i) {
    EXPECT_TRUE(machine.TypeKey(Key::Char(static_cast<std::uint8_t>('a' + i))));
  }
  // The refused key is counted and leaves the fifteen before it untouched, as the loop below shows
  // by taking them oldest first.
  EXPECT_FALSE(machine.TypeKey(Key::Char('z')));
  EXPECT_EQ(machine.KeysDropped(), 1u);
  for (int i = 0; i < Machine::kKeyBufferSize; ++i) {
    Key k;
    ASSERT_TRUE(machine.TakeKey(k));
    EXPECT_EQ(k, Key::Char(static_cast<std::uint8_t>('a' + i)));
  }
  Key k;
  EXPECT_FALSE(machine.TakeKey(k));
}

TEST_F(MachineKeyboard, KeyTypedWhileMaskedArrivesAtTheUnmask) {
  machine.DisableInterrupts();
  machine.TypeKey(Key::Extended(72));
  EXPECT_EQ(machine.KeysInBuffer(), 0);
  machine.EnableInterrupts();
  EXPECT_EQ(machine.KeysInBuffer(), 1);
}

TEST_F(MachineKeyboard, KeyWaitHandlerRunsOnlyOnAnEmptyBuffer) {
  int waits = 0;
  const HookHandle hook = machine.on_key_wait.Add([&] {
    ++waits;
    // The handler fills the buffer during the first look, so the second look finds a key and does
    // not call it again.
    machine.PutKey(Key::Char('x'));
  });
  EXPECT_TRUE(machine.KeyWaiting());
  EXPECT_TRUE(machine.KeyWaiting());
  EXPECT_EQ(waits, 1);
}

TEST_F(MachineKeyboard, BusyKeyWaitIsFastForwardedToTheFirstLookAfterAFrame) {
  // A key typed at the second frame boundary, as a presenter does; a plain loop of looks every
  // 14 periods and the fast-forwarded one find it at the same moment.
  Machine plain;
  const HookHandle plain_hook = plain.on_frame.Add([&](std::int64_t f) {
    if (f == 2) plain.TypeKey(Key::Char('k'));
  });
  MachineTime plain_found = -1;
  // Looks fall at exact multiples of the access time, the same moments at which back-to-back
  // KeyWaiting calls look.
  for (MachineTime t = 0; plain_found < 0; t += timing::kAccess) {
    plain.Advance(t - plain.Now());
    Key k;
    if (plain.KeysInBuffer() > 0 && plain.TakeKey(k)) plain_found = t;
  }
  const HookHandle hook = machine.on_frame.Add([&](std::int64_t f) {
    if (f == 2) machine.TypeKey(Key::Char('k'));
  });
  int looks = 0;
  while (!machine.KeyWaiting()) ++looks;
  // So few looks across two frames prove that the time between was skipped.
  EXPECT_LT(looks, 5);
  // A look sees the buffer at its start and then costs one access, so that cost is taken off to
  // get the moment of finding.
  EXPECT_EQ(machine.Now() - timing::kAccess, plain_found);
  // Work between two looks is no busy wait: time is not skipped then.
  Key taken;
  machine.TakeKey(taken);
  const MachineTime before = machine.Now();
  machine.KeyWaiting();
  machine.In(cga::kStatusPort);
  machine.KeyWaiting();
  EXPECT_EQ(machine.Now() - before, 3 * timing::kAccess);
}

// The hooks: several watchers at once, each removed by its own handle, in any order, even from
// inside a call; the idle answer comes from the handler added last.
TEST(MachineHooks, HandlersRunInOrderAndGoWithTheirHandles) {
  Machine machine;
  std::vector<std::string> seen;
  HookHandle first =
      machine.on_frame.Add([&](std::int64_t f) { seen.push_back("a" + std::to_string(f)); });
  // Declared before the handler that captures it by reference, and filled only afterwards, so that
  // "c" comes before "b" in the calling order.
  HookHandle second;
  HookHandle third = machine.on_frame.Add([&](std::int64_t f) {
    seen.push_back("c" + std::to_string(f));
    if (f == 2) second.Remove();  // removed from inside a call, before its turn: it runs no more
  });
  second = machine.on_frame.Add([&](std::int64_t f) { seen.push_back("b" + std::to_string(f)); });
  machine.Advance(cga::kFrame);
  machine.Advance(cga::kFrame);
  first.Remove();
  machine.Advance(cga::kFrame);
  { const HookHandle gone = std::move(third); }
  machine.Advance(cga::kFrame);
  // Frame 1 calls all three in the order added, frame 2 loses "b" before its turn, frame 3 has
  // only "c", and frame 4 has nobody.
  EXPECT_EQ(seen, (std::vector<std::string>{"a1", "c1", "b1", "a2", "c2", "c3"}));
  EXPECT_TRUE(machine.on_frame.empty());
}

TEST(MachineHooks, AHandleAssignedAnotherHandlerRemovesTheOneItHeld) {
  Machine machine;
  std::vector<std::string> seen;
  HookHandle handle = machine.on_frame.Add([&](std::int64_t) { seen.push_back("old"); });
  // The new handler is added before the assignment removes the old one, so for a moment both are
  // on the hook.
  handle = machine.on_frame.Add([&](std::int64_t) { seen.push_back("new"); });
  machine.Advance(cga::kFrame);
  EXPECT_EQ(seen, (std::vector<std::string>{"new"}));
  HookHandle other = machine.on_frame.Add([&](std::int64_t) { seen.push_back("other"); });
  handle = std::move(other);  // "new" goes; "other" stays, held by handle
  machine.Advance(cga::kFrame);
  EXPECT_EQ(seen, (std::vector<std::string>{"new", "other"}));
  handle = HookHandle();
  EXPECT_TRUE(machine.on_frame.empty());
  // The same on a hook where the last added answers: the old answer is gone, not just covered.
  HookHandle idle = machine.on_idle.Add([](MachineTime next) { return next + 1; });
  idle = machine.on_idle.Add([](MachineTime next) { return next + 2; });
  EXPECT_EQ(machine.on_idle(100), 102);
  // The answer 102 alone would also fit an old handler that was merely covered. Removing the new
  // one and finding the hook empty rules that out.
  idle.Remove();
  EXPECT_FALSE(machine.on_idle);
}

TEST(MachineHooks, TheIdleAnswerComesFromTheHandlerAddedLast) {
  Machine machine;
  EXPECT_FALSE(machine.on_idle);
  HookHandle owner = machine.on_idle.Add([](MachineTime next) { return next + 1; });
  {
    const HookHandle session = machine.on_idle.Add([](MachineTime next) { return next + 2; });
    EXPECT_EQ(machine.on_idle(100), 102);
  }
  EXPECT_EQ(machine.on_idle(100), 101);  // the one before answers again
  owner.Remove();
  EXPECT_FALSE(machine.on_idle);
  // Asked with no handler there, it says so as any misuse does.
  EXPECT_THROW((void)machine.on_idle(100), std::logic_error);
}

TEST(MachineHooks, AHandleMayOutliveItsMachine) {
  // Declared outside the block so that the machine and its hooks are destroyed first.
  HookHandle handle;
  {
    Machine machine;
    handle = machine.on_pause.Add([](std::int32_t) {});
  }
  handle.Remove();  // nothing left to remove from
}

using MachineMemory = MachineTest;

TEST_F(MachineMemory, PowerOnCellsAreBlanksInAttribute7OnBothAdapters) {
  for (std::uint16_t seg : {cga::kSegment, mda::kSegment}) {
    EXPECT_EQ(machine.ReadWord(seg, 0), 0x0720);
    // Offset 3998 is the last cell of an 80 by 25 page, (2000 - 1) * 2.
    EXPECT_EQ(machine.ReadWord(seg, 3998), 0x0720);
  }
}

TEST_F(MachineMemory, AdapterMemoryRepeatsThroughItsWindowAndNothingElseAnswers) {
  // The colour memory repeats every 0x4000 bytes up to offset 0x8000, the monochrome memory every
  // 0x1000. Reads that no adapter answers give 0xFF.
  machine.WriteByte(cga::kSegment, 0x4000 + 10, 0x41);
  EXPECT_EQ(machine.ReadByte(cga::kSegment, 10), 0x41);
  machine.WriteByte(mda::kSegment, 0x1000 + 4, 0x42);
  EXPECT_EQ(machine.ReadByte(mda::kSegment, 4), 0x42);
  EXPECT_EQ(machine.ReadByte(cga::kSegment, 0x8000), 0xFF);
  EXPECT_EQ(machine.ReadByte(0xA000, 0), 0xFF);
  machine.WriteByte(0xA000, 0, 1);  // ignored
}

TEST_F(MachineMemory, EveryAccessCostsOneMicrosecond) {
  // A word counts as one access, just like a byte or a port.
  machine.WriteWord(cga::kSegment, 0, 0x1720);
  machine.ReadByte(cga::kSegment, 0);
  machine.In(cga::kStatusPort);
  machine.Out(cga::kColourSelectPort, 1);
  EXPECT_EQ(machine.Now(), 4 * timing::kAccess);
  EXPECT_EQ(timing::ToMicroseconds(timing::kMasterHz), 1'000'000);
}

TEST_F(MachineMemory, RegistersDecodeTheirBits) {
  // 0x3E is 11 1110 in binary: the low four bits give border 14, and bits 4 and 5 are the two
  // flags checked below.
  machine.Out(cga::kColourSelectPort, 0x3E);
  EXPECT_EQ(machine.Border(), 14);
  EXPECT_TRUE(machine.ColourSelectRegister().IntenseBackground());
  EXPECT_TRUE(machine.ColourSelectRegister().AlternatePalette());
  const cga::ModeControl mc = machine.ModeControlRegister();
  EXPECT_TRUE(mc.HighResolutionText());
  EXPECT_TRUE(mc.VideoEnabled());
  EXPECT_TRUE(mc.BlinkEnabled());
  EXPECT_FALSE(mc.Graphics());
}

TEST_F(MachineMemory, Mode7ShowsTheMonochromeMemory) {
  machine.SetVideoMode(7);
  machine.WriteWord(mda::kSegment, 0, 0x0741);
  // CellAt counts rows and columns from 1 and reads the memory of the adapter in use, so row 1,
  // column 1 is offset 0 of the monochrome segment.
  EXPECT_EQ(machine.CellAt(1, 1), 0x0741);
  EXPECT_THROW(machine.CellAt(26, 1), std::out_of_range);
}

}  // namespace
}  // namespace kestrel::test
