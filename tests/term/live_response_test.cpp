// The live session answers keys when they arrive: a key typed mid-frame reaches the machine at
// the machine time of its arrival, a lone Escape is settled 25 ms after it came, what waits in
// the parser grows older only while the run waits for the terminal (not while its output is
// held up), and a program waiting for a key sleeps (next to no CPU time) until a key, a signal,
// a resize or the blink wakes it, at any speed. Only bounds that hold on a loaded machine are
// checked here.
#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <time.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <future>
#include <thread>
#include <vector>

#include "kestrel/kestrel.h"
#include "kestrel/term/input_parser.h"
#include "pseudo_terminal.h"

namespace kestrel::test {
namespace {

using Clock = std::chrono::steady_clock;

double Ms(Clock::duration d) {
  return std::chrono::duration<double, std::milli>(d).count();
}
double Ms(MachineTime t) {
  return timing::ToSeconds(t) * 1000;
}

RunOptions LiveOn(const Pty& pty) {
  setenv("TERM", "xterm-256color", 1);
  RunOptions options;
  options.mode = RunMode::kLive;
  options.in_fd = options.out_fd = pty.terminal();
  return options;
}

// Waits for a key and takes it; the machine time when it was found.
MachineTime NextKey(std::string* key = nullptr) {
  while (!KeyWaiting()) {
  }
  const MachineTime found = ActiveMachine().Now();
  const std::string k = ReadKey();
  if (key) *key = k;
  return found;
}

TEST(LiveResponse, AKeyReachesTheMachineAtTheTimeItArrives) {
  const Pty pty;
  std::vector<Clock::time_point> sent;
  std::vector<MachineTime> found;
  std::thread typist([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    for (const int gap : {37, 52, 61, 44, 73, 29}) {
      std::this_thread::sleep_for(std::chrono::milliseconds(gap));
      sent.push_back(Clock::now());
      pty.Type("x");
    }
  });
  std::vector<Clock::time_point> seen;
  const RunResult r = kestrel::Run(LiveOn(pty), [&] {
    QFILL(1, 1, 1, 10, 'k', 7);
    for (int k = 0; k < 6; ++k) {
      found.push_back(NextKey());
      seen.push_back(Clock::now());
    }
  });
  typist.join();
  ASSERT_EQ(r.status, kExitEnded) << r.message;
  // Between two keys the machine let as much time pass as the wall clock did between the moments
  // it woke for them, give or take a frame: each woke after its key was sent and before the
  // program had it (a few milliseconds on an idle machine, as bench/live_bench.cpp measures; a
  // loaded machine may take far longer). And the keys were found in the middle of frames: not at
  // the first look after a frame boundary.
  int off_frame_boundaries = 0;
  for (std::size_t k = 1; k < found.size(); ++k) {
    const double gap = Ms(found[k] - found[k - 1]);
    EXPECT_GE(gap, Ms(sent[k] - seen[k - 1]) - 17) << "key " << k;
    EXPECT_LE(gap, Ms(seen[k] - sent[k - 1]) + 17) << "key " << k;
    if (found[k] % cga::kFrame > 2 * timing::kAccess) ++off_frame_boundaries;
  }
  EXPECT_GE(off_frame_boundaries, 3);
}

TEST(LiveResponse, ALoneEscapeIsAKey25MillisecondsAfterItCame) {
  const Pty pty;
  Clock::time_point sent, seen;
  MachineTime before = 0, after = 0;
  std::string key;
  std::thread typist([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    sent = Clock::now();
    pty.Type("\x1b");
  });
  Clock::time_point start;
  const Clock::time_point run_begun = Clock::now();
  const RunResult r = kestrel::Run(LiveOn(pty), [&] {
    before = ActiveMachine().Now();
    start = Clock::now();
    after = NextKey(&key);
    seen = Clock::now();
  });
  typist.join();
  ASSERT_EQ(r.status, kExitEnded) << r.message;
  EXPECT_EQ(key, "\x1b");
  // Never sooner than 25 ms after it came (how much later depends on the machine's load: the
  // parser's own clock tests the 25 ms exactly). Machine time followed the wall clock: the key
  // was found at least 25 ms after it came, and no later than it was seen, give or take a frame
  // (counted from the run's beginning: a lag the machine had when the wait began is caught up).
  EXPECT_GE(Ms(seen - sent), 24.5);
  EXPECT_GE(Ms(after - before), Ms(sent - start) + 25 - 17);
  EXPECT_LE(Ms(after - before), Ms(seen - run_begun) + 17);
}

// A mouse report cut in two while the program draws, and the terminal's output held up (stopped,
// as by a terminal that stops reading, or a link that stalls) for longer than a report may wait:
// its rest comes soon after the output goes on, and it is a click. The time the run spends
// blocked writing is no time the report waits; counted as such, it would be dropped.
TEST(LiveResponse, WhatWaitsGrowsOlderOnlyWhileTheRunWaitsForTheTerminal) {
  const Pty pty;
  const int terminal = pty.terminal();
  std::thread outside([&] {
    if (!pty.WaitFor("\x1b[?1000h")) return;
    pty.Type("\x1b[<0;5");
    while (pty.Unread() > 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // The output stopped: the run's next write, a frame later, is held up until it goes on.
    tcflow(terminal, TCOOFF);
    std::this_thread::sleep_for(std::chrono::microseconds(InputParser::kReportTimeoutUs) +
                                std::chrono::milliseconds(500));
    const std::size_t before = pty.bytes();
    tcflow(terminal, TCOON);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    pty.Type(";3M\x1b[<0;5;3m");
    // The program ends at its first mouse event; should the report have been lost, a click
    // elsewhere ends it.
    if (!pty.WaitFor("\x1b[?1000l", std::chrono::seconds(10), before))
      pty.Type("\x1b[<0;70;20M\x1b[<0;70;20m");
  });
  RunOptions options = LiveOn(pty);
  options.speed = 10;
  MouseEvent first;
  const RunResult r = kestrel::Run(options, [&] {
    MouseReset();
    // Drawing all the while: every cell changes at every pass.
    for (std::uint8_t c = 'a'; !MouseEventWaiting(); c = c == 'z' ? 'a' : c + 1)
      QFILL(1, 1, 25, 80, c, c % 2 == 0 ? 0x1E : 0x4F);
    first = *ReadMouseEvent();
  });
  outside.join();
  ASSERT_EQ(r.status, kExitEnded) << r.message;
  // The terminal's column 5, row 3: the PC's cell (2, 3) on a terminal of 84 x 27.
  EXPECT_EQ(first.action, MouseAction::kPress);
  EXPECT_EQ(first.row(), 2);
  EXPECT_EQ(first.col(), 3);
}

// The CPU time this thread has used, in milliseconds: what a wait that spins would burn.
double CpuMsOfThisThread() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) * 1000 + static_cast<double>(t.tv_nsec) / 1e6;
}

TEST(LiveResponse, AnIdleProgramSleepsUntilAKeyASignalOrAResize) {
  Pty pty;
  double cpu_ms = -1;
  bool told_too_small = false;
  std::promise<void> waiting;  // the program is about to wait for a key
  std::thread outside([&, waits = waiting.get_future()] {
    waits.wait_for(std::chrono::seconds(10));  // no longer, should the run fail before it
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    // A resize: the kernel changes the size, the signal wakes the session, which redraws.
    winsize small{};
    small.ws_col = 79;
    small.ws_row = 4;
    ioctl(pty.terminal(), TIOCSWINSZ, &small);
    raise(SIGWINCH);
    told_too_small = pty.WaitFor("this one is 79x4", std::chrono::seconds(3));
    winsize big{};
    big.ws_col = 84;
    big.ws_row = 27;
    ioctl(pty.terminal(), TIOCSWINSZ, &big);
    raise(SIGWINCH);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    pty.Type("q");
  });
  const RunResult r = kestrel::Run(LiveOn(pty), [&] {
    QFILL(1, 1, 1, 10, 'k', 7);
    // Once the screen is shown, a second of waiting for a key costs next to no CPU time: a few
    // wake-ups for the resize, its redraw and the key, not a loop that looks all the time.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const double before = CpuMsOfThisThread();
    const MachineTime t0 = ActiveMachine().Now();
    waiting.set_value();
    NextKey();
    cpu_ms = CpuMsOfThisThread() - before;
    // Machine time followed the wall clock while it slept, but for the time the screen was too
    // small: about 0.9 s passed.
    EXPECT_GT(Ms(ActiveMachine().Now() - t0), 700);
  });
  outside.join();
  ASSERT_EQ(r.status, kExitEnded) << r.message;
  EXPECT_TRUE(told_too_small);
  EXPECT_GE(cpu_ms, 0);
  EXPECT_LT(cpu_ms, 100);  // of about 900 ms waited: a wait that spins burns all of it
}

// A blinking cell on the screen while the program waits for a key: it sleeps until the blink
// phase turns, not a moment sooner, at any speed; and machine time when the key comes is the
// wall clock's since the wait began, times the speed.
TEST(LiveResponse, AnIdleProgramWithABlinkingCellSleepsAtEverySpeed) {
  for (const double speed : {0.5, 1.0, 20.0}) {
    SCOPED_TRACE(testing::Message() << "speed " << speed);
    const Pty pty;
    Clock::time_point sent;
    std::thread typist([&] {
      ASSERT_TRUE(pty.WaitFor("BLINK"));
      std::this_thread::sleep_for(std::chrono::milliseconds(700));
      sent = Clock::now();
      pty.Type("k");
    });
    double cpu_ms = -1, machine_ms = 0;
    Clock::time_point start, seen;
    RunOptions options = LiveOn(pty);
    options.speed = speed;
    const Clock::time_point run_begun = Clock::now();
    const RunResult r = kestrel::Run(options, [&] {
      QPRINT(12, 30, "BLINK", fnattr(30, 1));  // yellow on blue, blinking
      const double before = CpuMsOfThisThread();
      const MachineTime t0 = ActiveMachine().Now();
      start = Clock::now();
      const MachineTime found = NextKey();
      seen = Clock::now();
      cpu_ms = CpuMsOfThisThread() - before;
      machine_ms = Ms(found - t0);
    });
    typist.join();
    ASSERT_EQ(r.status, kExitEnded) << r.message;
    // A wait that spins burns all the time it waits; one that sleeps, a small part of it even at
    // speed 20 (a wake-up every blink phase, 13 ms apart, and the frames passed meanwhile) and
    // under the sanitizers. A loaded machine only makes the wait longer, not the CPU time.
    EXPECT_LT(cpu_ms, 0.4 * Ms(seen - start)) << "of " << Ms(seen - start) << " ms waited";
    const double frame_ms = 16.7;
    // Less only by what a late process does not make up (the governor starts afresh rather than
    // race), which a loaded machine may make large. Never more than the wall clock allows since
    // the run began: the key's machine time is the wall's, and a lag the program had when the
    // wait began (the machine behind the wall, as a loaded machine leaves it) is caught up in it,
    // so the wall clock since the wait began bounds it only on an idle machine.
    EXPECT_GE(machine_ms, 0.5 * speed * Ms(sent - start));
    EXPECT_LE(machine_ms, speed * Ms(seen - run_begun) + 2 * frame_ms);
  }
}

}  // namespace
}  // namespace kestrel::test
