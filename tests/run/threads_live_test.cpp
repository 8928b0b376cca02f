// Two live runs at once, on two threads: on two terminals each keeps its own terminal and hands
// it back; a second run that would share the terminal or the signal handlers is refused, and the
// first goes on untouched.
#include <gtest/gtest.h>
#include <termios.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <tuple>

#include "kestrel/kestrel.h"
#include "pseudo_terminal.h"

namespace kestrel::test {
namespace {

using namespace std::chrono_literals;

// Draws its name, then waits for a q.
void ShowUntilQ(const std::string& name) {
  QPRINT(3, 5, name, 0x1F);
  for (;;) {
    while (!KeyWaiting()) {
    }
    if (ReadKey() == "q") return;
  }
}

RunOptions LiveOn(const Pty& pty, bool handle_signals) {
  RunOptions options;
  options.mode = RunMode::kLive;
  options.in_fd = options.out_fd = pty.terminal();
  options.handle_signals = handle_signals;
  return options;
}

bool Raw(const termios& mode) {
  return (mode.c_lflag & (ICANON | ECHO)) == 0;
}

TEST(LiveRuns, TwoOnTwoTerminalsOnTwoThreadsEachKeepTheirOwnAndHandItBack) {
  setenv("TERM", "xterm-256color", 1);
  const Pty first, second;
  ASSERT_FALSE(Raw(first.Mode()));
  RunResult first_result, second_result;
  std::thread one(
      [&] { first_result = kestrel::Run(LiveOn(first, false), [] { ShowUntilQ("FIRST"); }); });
  std::thread two(
      [&] { second_result = kestrel::Run(LiveOn(second, false), [] { ShowUntilQ("SECOND"); }); });
  ASSERT_TRUE(first.WaitFor("FIRST"));
  ASSERT_TRUE(second.WaitFor("SECOND"));
  EXPECT_TRUE(Raw(first.Mode()));
  EXPECT_TRUE(Raw(second.Mode()));
  first.Type("q");
  one.join();
  EXPECT_FALSE(Raw(first.Mode())) << "the first terminal is handed back when its run ends";
  EXPECT_TRUE(Raw(second.Mode())) << "and the second is still the second run's";
  second.Type("q");
  two.join();
  EXPECT_EQ(first_result.status, kExitEnded) << first_result.message;
  EXPECT_EQ(second_result.status, kExitEnded) << second_result.message;
  EXPECT_FALSE(Raw(second.Mode()));
  for (const auto& [pty, own, other] :
       {std::tuple{&first, "FIRST", "SECOND"}, std::tuple{&second, "SECOND", "FIRST"}}) {
    // Handed back at its end: the cursor shown again.
    EXPECT_TRUE(pty->WaitFor("\x1b[?25h")) << own;
    const std::string out = pty->Output();
    EXPECT_NE(out.find(own), std::string::npos);
    EXPECT_EQ(out.find(other), std::string::npos) << own << "'s terminal shows " << other;
  }
}

TEST(LiveRuns, ASecondRunThatWouldShareTheTerminalOrTheSignalsIsRefusedAndTheFirstGoesOn) {
  setenv("TERM", "xterm-256color", 1);
  struct Case {
    const char* name;
    bool second_on_its_own_terminal;
    bool first_handles_signals, second_handles_signals;
    const char* reason;
  };
  for (const Case& c : {Case{"the signals", true, true, true, "signal handlers"},
                        Case{"the terminal", false, false, false, "already shows another live run"},
                        Case{"the terminal and signals", false, true, true, "already shows"}}) {
    SCOPED_TRACE(c.name);
    const Pty first, other;
    const Pty& second = c.second_on_its_own_terminal ? other : first;
    RunResult first_result;
    std::thread one([&] {
      first_result =
          kestrel::Run(LiveOn(first, c.first_handles_signals), [] { ShowUntilQ("FIRST"); });
    });
    ASSERT_TRUE(first.WaitFor("FIRST"));
    const std::size_t shown = first.Output().size();
    bool second_ran = false;
    const RunResult r =
        kestrel::Run(LiveOn(second, c.second_handles_signals), [&] { second_ran = true; });
    EXPECT_EQ(r.status, kExitUsage);
    EXPECT_NE(r.message.find(c.reason), std::string::npos) << r.message;
    EXPECT_FALSE(second_ran);
    if (c.second_on_its_own_terminal) {
      EXPECT_EQ(other.Output(), "") << "the refused run's terminal is left alone";
      EXPECT_FALSE(Raw(other.Mode()));
    }
    // The first run goes on as it was: its terminal raw, nothing written to it by the refusal,
    // and it still takes keys.
    first.WaitQuiet(50ms);
    EXPECT_TRUE(Raw(first.Mode()));
    EXPECT_EQ(first.Output().find("\x1b[?25h", shown), std::string::npos);
    first.Type("q");
    one.join();
    EXPECT_EQ(first_result.status, kExitEnded) << first_result.message;
    EXPECT_FALSE(Raw(first.Mode()));
  }
}

}  // namespace
}  // namespace kestrel::test
