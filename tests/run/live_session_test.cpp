// The live terminal handed back however the process ends or stops: every signal that ends it,
// Ctrl+Z and back, a terminal that goes away or can no longer be written to, a resize before
// the end. Runs that end the process run in a child process of their own.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "kestrel/kestrel.h"
#include "kestrel/term/screen_writer.h"
#include "pseudo_terminal.h"

namespace kestrel::test {
namespace {

using namespace std::chrono_literals;

RunOptions LiveOn(int in_fd, int out_fd, double speed = 1) {
  setenv("TERM", "xterm-256color", 1);
  RunOptions options;
  options.mode = RunMode::kLive;
  options.in_fd = in_fd;
  options.out_fd = out_fd;
  options.speed = speed;
  return options;
}

// Draws, then waits for keys until a q.
void WaitForQ() {
  MakeWindow(5, 10, 5, 30, fnattr(15, 1), 2, 2, 0);
  PrtCWindow(2, "Hello");
  for (;;) {
    while (!KeyWaiting()) {
    }
    if (ReadKey() == "q") return;
  }
}

// A live run of program in a child process of its own, as a program started from a shell is:
// every signal at its default action and unblocked, no core files. The child's exit status is
// the run's.
class LiveChild {
 public:
  LiveChild(int in_fd, int out_fd, const std::function<void()>& program) {
    pid_ = ::fork();
    if (pid_ != 0) return;
    ::setpgid(0, 0);  // a process group of its own, which Ctrl+Z can stop
    // Only its terminal: the other end of it, for one, stays with the parent alone.
    for (int fd = 3; fd < 1024; ++fd) {
      if (fd != in_fd && fd != out_fd) ::close(fd);
    }
    const rlimit no_core{0, 0};
    ::setrlimit(RLIMIT_CORE, &no_core);
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    for (int sig = 1; sig < NSIG; ++sig) sigaction(sig, &dfl, nullptr);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    _exit(kestrel::Run(LiveOn(in_fd, out_fd), program).status);
  }
  ~LiveChild() {
    if (!done_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  LiveChild(const LiveChild&) = delete;
  LiveChild& operator=(const LiveChild&) = delete;

  pid_t pid() const { return pid_; }
  // Waits up to timeout for the child to end (or, with stops, to stop); its wait status.
  std::optional<int> Wait(std::chrono::milliseconds timeout, bool stops = false) {
    const auto until = std::chrono::steady_clock::now() + timeout;
    do {
      int status = 0;
      const pid_t got = ::waitpid(pid_, &status, WNOHANG | (stops ? WUNTRACED : 0));
      if (got == pid_) {
        done_ = !WIFSTOPPED(status);
        return status;
      }
      std::this_thread::sleep_for(2ms);
    } while (std::chrono::steady_clock::now() < until);
    return std::nullopt;
  }
  // The CPU time the child has used so far, in seconds.
  double CpuSeconds() const {
    std::ifstream stat("/proc/" + std::to_string(pid_) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    std::istringstream fields(text.substr(text.rfind(')') + 2));
    std::string field;
    long user = 0, system = 0;
    for (int i = 3; i <= 15 && fields >> field; ++i) {
      if (i == 14) user = std::stol(field);
      if (i == 15) system = std::stol(field);
    }
    return static_cast<double>(user + system) / static_cast<double>(::sysconf(_SC_CLK_TCK));
  }

 private:
  pid_t pid_ = -1;
  bool done_ = false;
};

// The terminal as handed back: the cursor's last word in the output from `from` on is "shown",
// and the mode is the one it had before.
void ExpectHandedBack(const Pty& pty, std::size_t from, const termios& before) {
  // The bytes were written before the process ended or stopped; the reader may take a moment.
  for (int i = 0; i < 1000 && pty.Output().find("\x1b[?25h", from) == std::string::npos; ++i)
    std::this_thread::sleep_for(10ms);
  pty.WaitQuiet(20ms);
  const std::string out = pty.Output().substr(from);
  const std::size_t shown = out.rfind("\x1b[?25h");
  ASSERT_NE(shown, std::string::npos) << "the cursor was not shown again";
  const std::size_t hidden = out.rfind("\x1b[?25l");
  EXPECT_TRUE(hidden == std::string::npos || hidden < shown) << "the cursor was left hidden";
  EXPECT_NE(out.find("\x1b[0m\x1b[?25h"), std::string::npos) << "the colours were not reset";
  const termios after = pty.Mode();
  EXPECT_EQ(after.c_lflag, before.c_lflag);
  EXPECT_EQ(after.c_iflag, before.c_iflag);
  EXPECT_EQ(after.c_oflag, before.c_oflag);
}

// Every signal whose default action ends the process, as signal(7) lists them, and the
// real-time signals: the terminal is handed back, then the signal ends the process.
TEST(LiveSignals, EverySignalThatEndsTheProcessHandsTheTerminalBackFirst) {
  std::vector<int> signals = {SIGHUP,  SIGINT,  SIGQUIT, SIGILL,   SIGTRAP,   SIGABRT,
                              SIGBUS,  SIGFPE,  SIGUSR1, SIGSEGV,  SIGUSR2,   SIGPIPE,
                              SIGALRM, SIGTERM, SIGXCPU, SIGXFSZ,  SIGVTALRM, SIGPROF,
                              SIGIO,   SIGPWR,  SIGSYS,  SIGSTKFLT};
  for (int sig = SIGRTMIN; sig <= SIGRTMAX; ++sig) signals.push_back(sig);
  for (const int sig : signals) {
    SCOPED_TRACE(testing::Message() << "signal " << sig << " (" << strsignal(sig) << ")");
    const Pty pty;
    const termios before = pty.Mode();
    LiveChild child(pty.terminal(), pty.terminal(), WaitForQ);
    ASSERT_TRUE(pty.WaitFor("Hello"));
    pty.WaitQuiet(20ms);
    const std::size_t from = pty.Output().size();
    ::kill(child.pid(), sig);
    const auto status = child.Wait(10s);
    ASSERT_TRUE(status.has_value()) << "the process lives on";
    EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == sig) << "status " << *status;
    pty.WaitQuiet(20ms);
    ExpectHandedBack(pty, from, before);
  }
}

TEST(LiveSignals, CtrlZHandsTheTerminalBackAndFgTakesItAgain) {
  const Pty pty;
  const termios before = pty.Mode();
  LiveChild child(pty.terminal(), pty.terminal(), WaitForQ);
  ASSERT_TRUE(pty.WaitFor("Hello"));
  pty.WaitQuiet(20ms);
  std::size_t from = pty.Output().size();
  ::kill(child.pid(), SIGTSTP);
  const auto stopped = child.Wait(10s, true);
  ASSERT_TRUE(stopped.has_value());
  ASSERT_TRUE(WIFSTOPPED(*stopped));
  pty.WaitQuiet(20ms);
  ExpectHandedBack(pty, from, before);
  // fg: raw mode and the cursor hidden again (raw mode is taken before the cursor is hidden),
  // the screen drawn afresh.
  from = pty.Output().size();
  ::kill(child.pid(), SIGCONT);
  EXPECT_TRUE(pty.WaitFor("\x1b[?25l", 10s, from));
  EXPECT_EQ(pty.Mode().c_lflag & ICANON, 0u);
  EXPECT_TRUE(pty.WaitFor("Hello", 10s, from)) << "not drawn afresh";
  from = pty.Output().size();
  pty.Type("q");
  const auto status = child.Wait(10s);
  ASSERT_TRUE(status.has_value());
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == kExitEnded) << *status;
  ExpectHandedBack(pty, from, before);
}

// WaitForQ with the mouse on.
void WaitForQWithTheMouse() {
  MouseReset();
  WaitForQ();
}

// The mouse reports that a run turned on are off again in what a signal's hand-back wrote, and
// a resume turns them on again.
TEST(LiveSignals, ASignalOrCtrlZTurnsTheMouseReportsOffAndFgOnAgain) {
  for (const int sig : {SIGTERM, SIGINT, SIGHUP, SIGSEGV}) {
    SCOPED_TRACE(testing::Message() << "signal " << sig << " (" << strsignal(sig) << ")");
    const Pty pty;
    LiveChild child(pty.terminal(), pty.terminal(), WaitForQWithTheMouse);
    ASSERT_TRUE(pty.WaitFor("\x1b[?1000h"));
    pty.WaitQuiet(20ms);
    const std::size_t from = pty.Output().size();
    ::kill(child.pid(), sig);
    ASSERT_TRUE(child.Wait(10s).has_value());
    pty.WaitQuiet(20ms);
    EXPECT_NE(pty.Output().find("\x1b[?1000l", from), std::string::npos);
  }
  const Pty pty;
  LiveChild child(pty.terminal(), pty.terminal(), WaitForQWithTheMouse);
  ASSERT_TRUE(pty.WaitFor("\x1b[?1000h"));
  pty.WaitQuiet(20ms);
  std::size_t from = pty.Output().size();
  ::kill(child.pid(), SIGTSTP);
  ASSERT_TRUE(child.Wait(10s, true).has_value());
  pty.WaitQuiet(20ms);
  EXPECT_NE(pty.Output().find("\x1b[?1000l", from), std::string::npos);
  from = pty.Output().size();
  ::kill(child.pid(), SIGCONT);
  EXPECT_TRUE(pty.WaitFor("Hello", 10s, from));
  EXPECT_TRUE(pty.WaitFor("\x1b[?1000h", 10s, from));
  from = pty.Output().size();
  pty.Type("q");
  ASSERT_TRUE(child.Wait(10s).has_value());
  pty.WaitQuiet(20ms);
  EXPECT_NE(pty.Output().find("\x1b[?1000l", from), std::string::npos);
}

TEST(LiveTerminalGone, AHangUpDuringAKeyWaitEndsTheRunWithoutSpinning) {
  Pty pty;
  LiveChild child(pty.terminal(), pty.terminal(), WaitForQ);
  ASSERT_TRUE(pty.WaitFor("Hello"));
  pty.WaitQuiet(50ms);  // the program waits for a key now
  pty.HangUp();
  const auto status = child.Wait(5s);
  if (!status) ADD_FAILURE() << "still running, " << child.CpuSeconds() << " s of CPU so far";
  ASSERT_TRUE(status.has_value());
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == kExitFailed) << *status;
}

TEST(LiveTerminalGone, AFailedWriteEndsTheRun) {
  // Keys from one terminal, the screen on another, which goes away while the program draws.
  const Pty keyboard;
  int master = -1, screen = -1;
  winsize ws{};
  ws.ws_col = 84;
  ws.ws_row = 27;
  ASSERT_EQ(openpty(&master, &screen, nullptr, nullptr, &ws), 0);
  bool drew_on = false;
  const RunResult r = kestrel::Run(LiveOn(keyboard.terminal(), screen, 20), [&] {
    ::close(master);  // writes to the screen fail from now on
    for (int i = 0; i < 100; ++i) {
      QFILL(1, 1, 25, 80, 'a' + i % 26, 7);
      Pause(0.1);
    }
    drew_on = true;
  });
  ::close(screen);
  EXPECT_EQ(r.status, kExitFailed);
  EXPECT_NE(r.message.find("can no longer be written"), std::string::npos) << r.message;
  EXPECT_FALSE(drew_on);
}

TEST(LiveResize, TheEndIsBelowThePictureAtTheSizeTheTerminalHasThen) {
  Pty pty;
  std::thread outside([&] {
    ASSERT_TRUE(pty.WaitFor("Hello"));
    pty.WaitQuiet(20ms);
    winsize big{};
    big.ws_col = 100;
    big.ws_row = 40;
    ioctl(pty.terminal(), TIOCSWINSZ, &big);
    const std::size_t from = pty.Output().size();
    raise(SIGWINCH);
    // Drawn afresh at the new size: the frame's first row is further down now.
    const Layout l = Layout::For(100, 40);
    const std::string first_row = "\x1b[" + std::to_string(l.top) + ";";
    for (int i = 0; i < 200 && pty.Output().find(first_row, from) == std::string::npos; ++i)
      std::this_thread::sleep_for(10ms);
    pty.WaitQuiet(20ms);
    pty.Type("q");
  });
  const RunResult r = kestrel::Run(LiveOn(pty.terminal(), pty.terminal()), WaitForQ);
  outside.join();
  ASSERT_EQ(r.status, kExitEnded) << r.message;
  // The cursor goes to the picture's last row at the new size, then to the line below.
  const Layout now = Layout::For(100, 40), start = Layout::For(84, 27);
  const int last = now.top + 24 + now.ring_rows;
  ASSERT_NE(last, start.top + 24 + start.ring_rows);
  ASSERT_TRUE(pty.WaitFor("\x1b[?25h\x1b[" + std::to_string(last) + ";1H\r\n"))
      << "not where the picture ends now";
  const std::string out = pty.Output();
  EXPECT_EQ(out.substr(out.size() - 2), "\r\n");
}

}  // namespace
}  // namespace kestrel::test
