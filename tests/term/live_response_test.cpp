// The live session answers keys when they arrive: a key typed mid-frame reaches the machine at
// the machine time of its arrival, a lone Escape is settled 25 ms after it came, and a program
// waiting for a key sleeps until a key, a signal or a resize wakes it.
#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <sys/resource.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <thread>
#include <vector>

#include "kestrel/kestrel.h"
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
  const RunResult r = kestrel::Run(LiveOn(pty), [&] {
    QFILL(1, 1, 1, 10, 'k', 7);
    for (int k = 0; k < 6; ++k) found.push_back(NextKey());
  });
  typist.join();
  ASSERT_EQ(r.status, kExitEnded) << r.message;
  // Between two keys the machine let as much time pass as the wall clock did, give or take the
  // time it takes the process to wake (more on a loaded machine), and the keys were found in
  // the middle of frames: not at the first look after a frame boundary.
  int off_frame_boundaries = 0;
  for (std::size_t k = 1; k < found.size(); ++k) {
    EXPECT_NEAR(Ms(found[k] - found[k - 1]), Ms(sent[k] - sent[k - 1]), 8.0) << "key " << k;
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
  const RunResult r = kestrel::Run(LiveOn(pty), [&] {
    before = ActiveMachine().Now();
    const auto start = Clock::now();
    after = NextKey(&key);
    seen = Clock::now();
    (void)start;
  });
  typist.join();
  ASSERT_EQ(r.status, kExitEnded) << r.message;
  EXPECT_EQ(key, "\x1b");
  EXPECT_GE(Ms(seen - sent), 24.5);
  EXPECT_LT(Ms(seen - sent), 40.0);
  EXPECT_NEAR(Ms(after - before), 300 + 25, 15);
}

long VoluntarySwitchesOfThisThread() {
  rusage u{};
  getrusage(RUSAGE_THREAD, &u);
  return u.ru_nvcsw;
}

TEST(LiveResponse, AnIdleProgramSleepsUntilAKeyASignalOrAResize) {
  Pty pty;
  long switches = -1;
  bool told_too_small = false;
  std::thread outside([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    // A resize: the kernel changes the size, the signal wakes the session, which redraws.
    winsize small{};
    small.ws_col = 70;
    small.ws_row = 20;
    ioctl(pty.terminal(), TIOCSWINSZ, &small);
    raise(SIGWINCH);
    told_too_small = pty.WaitFor("this one is 70x20", std::chrono::seconds(3));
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
    // Once the screen is shown, a second of waiting for a key costs only a few wake-ups: the
    // resize and its redraw, and the key, not 60 frames a second.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const long before = VoluntarySwitchesOfThisThread();
    const MachineTime t0 = ActiveMachine().Now();
    NextKey();
    switches = VoluntarySwitchesOfThisThread() - before;
    // Machine time followed the wall clock while it slept: about 0.85 s passed.
    EXPECT_GT(Ms(ActiveMachine().Now() - t0), 700);
  });
  outside.join();
  ASSERT_EQ(r.status, kExitEnded) << r.message;
  EXPECT_TRUE(told_too_small);
  EXPECT_GE(switches, 0);
  EXPECT_LE(switches, 12);
}

}  // namespace
}  // namespace kestrel::test
