// The emulated PC: status-register timing, the fast-forwarded polling, the timer tick and the
// interrupt flag, the keyboard buffer, cell memory and the registers.
#include <random>

#include "support.h"

namespace kestrel::test {
namespace {

using MachineTiming = MachineTest;

// Moves the machine clock to t (which must not lie behind it).
void MoveTo(Machine& m, MachineTime t) {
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
    MoveTo(m, 5 * cga::kFrame + c.line * cga::kLine + c.ch * cga::kCharTime);
    EXPECT_EQ(m.In(cga::kStatusPort), c.status) << "line " << c.line << " char " << c.ch;
  }
}

TEST_F(MachineTiming, PollingIsFastForwardedToTheSamePollAsAPlainLoop) {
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
    const Wait w = waits[trial % waits.size()];
    Machine plain, fast;
    MoveTo(plain, start);
    MoveTo(fast, start);
    std::uint8_t v = 0;
    do {
      v = plain.In(w.port);
    } while ((v & w.mask) != w.want);
    EXPECT_EQ(fast.PollStatus(w.port, w.mask, w.want), v);
    ASSERT_EQ(fast.Now(), plain.Now()) << "start " << start << " port " << w.port;
    EXPECT_EQ(fast.AccessCount(), plain.AccessCount());
  }
}

TEST_F(MachineTiming, ImpossiblePollsAndPortsAreRefused) {
  EXPECT_THROW(machine.PollStatus(mda::kStatusPort, 8, 8), std::logic_error);
  EXPECT_THROW(machine.PollStatus(0x60, 1, 1), std::invalid_argument);
}

TEST_F(MachineTiming, TicksAreDeliveredEvery786432Periods) {
  MoveTo(machine, clock::kTick - 1);
  EXPECT_EQ(machine.TickCount(), 0u);
  machine.Advance(1);
  EXPECT_EQ(machine.TickCount(), 1u);
  MoveTo(machine, 10 * clock::kTick);
  EXPECT_EQ(machine.TickCount(), 10u);
}

TEST_F(MachineTiming, MaskedTickIsLatchedUntilUnmasked) {
  machine.DisableInterrupts();
  MoveTo(machine, clock::kTick + 100);
  EXPECT_EQ(machine.TickCount(), 0u);
  machine.EnableInterrupts();
  EXPECT_EQ(machine.TickCount(), 1u);
  // The latch holds one request: a second tick that falls while masked is lost.
  machine.DisableInterrupts();
  MoveTo(machine, 4 * clock::kTick);
  machine.EnableInterrupts();
  EXPECT_EQ(machine.TickCount(), 2u);
}

TEST_F(MachineTiming, TickCountWrapsAtMidnight) {
  machine.Advance(static_cast<MachineTime>(clock::kTicksPerDay) * clock::kTick);
  EXPECT_EQ(machine.TickCount(), 0u);
}

TEST_F(MachineTiming, WaitForTickChangeLandsOnTheFirstPollAfterTheTick) {
  MoveTo(machine, 100);
  machine.WaitForTickChange();
  EXPECT_EQ(machine.TickCount(), 1u);
  // Polls every 14 periods from 100: the first at or after 786,432 is 786,438, then it costs 14.
  EXPECT_EQ(machine.Now(), 786'438 + clock::kAccess);
  machine.DisableInterrupts();
  EXPECT_THROW(machine.WaitForTickChange(), std::logic_error);
}

TEST_F(MachineTiming, FrameHandlerRunsOncePerFrame) {
  std::vector<std::int64_t> frames;
  machine.on_frame = [&](std::int64_t f) { frames.push_back(f); };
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
  machine.on_key_wait = [&] {
    ++waits;
    machine.PutKey(Key::Char('x'));
  };
  EXPECT_TRUE(machine.KeyWaiting());
  EXPECT_TRUE(machine.KeyWaiting());
  EXPECT_EQ(waits, 1);
}

TEST_F(MachineKeyboard, BusyKeyWaitIsFastForwardedToTheFirstLookAfterAFrame) {
  // A key typed at the second frame boundary, as a presenter does; a plain loop of looks every
  // 14 periods and the fast-forwarded one find it at the same moment.
  Machine plain;
  plain.on_frame = [&](std::int64_t f) {
    if (f == 2) plain.TypeKey(Key::Char('k'));
  };
  MachineTime plain_found = -1;
  for (MachineTime t = 0; plain_found < 0; t += clock::kAccess) {
    plain.Advance(t - plain.Now());
    Key k;
    if (plain.KeysInBuffer() > 0 && plain.TakeKey(k)) plain_found = t;
  }
  machine.on_frame = [&](std::int64_t f) {
    if (f == 2) machine.TypeKey(Key::Char('k'));
  };
  int looks = 0;
  while (!machine.KeyWaiting()) ++looks;
  EXPECT_LT(looks, 5);
  EXPECT_EQ(machine.Now() - clock::kAccess, plain_found);
  // Work between two looks is no busy wait: time is not skipped then.
  Key taken;
  machine.TakeKey(taken);
  const MachineTime before = machine.Now();
  machine.KeyWaiting();
  machine.In(cga::kStatusPort);
  machine.KeyWaiting();
  EXPECT_EQ(machine.Now() - before, 3 * clock::kAccess);
}

using MachineMemory = MachineTest;

TEST_F(MachineMemory, PowerOnCellsAreBlanksInAttribute7OnBothAdapters) {
  for (std::uint16_t seg : {cga::kSegment, mda::kSegment}) {
    EXPECT_EQ(machine.ReadWord(seg, 0), 0x0720);
    EXPECT_EQ(machine.ReadWord(seg, 3998), 0x0720);
  }
}

TEST_F(MachineMemory, AdapterMemoryRepeatsThroughItsWindowAndNothingElseAnswers) {
  machine.WriteByte(cga::kSegment, 0x4000 + 10, 0x41);
  EXPECT_EQ(machine.ReadByte(cga::kSegment, 10), 0x41);
  machine.WriteByte(mda::kSegment, 0x1000 + 4, 0x42);
  EXPECT_EQ(machine.ReadByte(mda::kSegment, 4), 0x42);
  EXPECT_EQ(machine.ReadByte(cga::kSegment, 0x8000), 0xFF);
  EXPECT_EQ(machine.ReadByte(0xA000, 0), 0xFF);
  machine.WriteByte(0xA000, 0, 1);  // ignored
}

TEST_F(MachineMemory, EveryAccessCostsOneMicrosecond) {
  machine.WriteWord(cga::kSegment, 0, 0x1720);
  machine.ReadByte(cga::kSegment, 0);
  machine.In(cga::kStatusPort);
  machine.Out(cga::kColourSelectPort, 1);
  EXPECT_EQ(machine.Now(), 4 * clock::kAccess);
  EXPECT_EQ(clock::ToMicroseconds(clock::kMasterHz), 1'000'000);
}

TEST_F(MachineMemory, RegistersDecodeTheirBits) {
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
  EXPECT_EQ(machine.CellAt(1, 1), 0x0741);
  EXPECT_THROW(machine.CellAt(26, 1), std::out_of_range);
}

}  // namespace
}  // namespace kestrel::test
