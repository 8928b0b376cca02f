// The live terminal handed back however the process ends or stops: every signal that ends it,
// Ctrl+Z and back, a terminal that goes away or can no longer be written to, a resize before
// the end. Runs that end the process run in a child process of their own.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <spawn.h>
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
#include "kestrel/tty/detail/terminal.h"
#include "pseudo_terminal.h"

extern char** environ;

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

// A pipe from child processes to the test, closed on exec: what they wrote, once every writer
// is gone.
class Report {
 public:
  Report() {
    if (::pipe2(fds_, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  }
  ~Report() {
    for (const int fd : fds_) {
      if (fd >= 0) ::close(fd);
    }
  }
  Report(const Report&) = delete;
  Report& operator=(const Report&) = delete;

  int writer() const { return fds_[1]; }
  // Everything the children wrote: the test's own end for writing is closed first.
  std::string Read() {
    if (fds_[1] >= 0) ::close(fds_[1]);
    fds_[1] = -1;
    std::string text;
    char bytes[512];
    ssize_t n;
    while ((n = ::read(fds_[0], bytes, sizeof bytes)) != 0) {
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) break;
      text.append(bytes, static_cast<std::size_t>(n));
    }
    return text;
  }

 private:
  int fds_[2] = {-1, -1};
};

// A live run of program in a child process of its own, as a program started from a shell is:
// every signal at its default action and unblocked, no core files. The child's exit status is
// the run's; with a report, the run's message goes there at its end. Through /dev/tty: in a
// session of its own whose controlling terminal in_fd is, the run on /dev/tty.
class LiveChild {
 public:
  static constexpr int kNoControllingTerminal = 99;  // the exit status when that cannot be had

  LiveChild(int in_fd, int out_fd, const std::function<void()>& program,
            const Report* report = nullptr, bool through_dev_tty = false) {
    pid_ = ::fork();
    if (pid_ != 0) return;
    if (!through_dev_tty) ::setpgid(0, 0);  // a process group of its own, which Ctrl+Z can stop
    // Only its terminal: the other end of it, for one, stays with the parent alone.
    const int report_fd = report != nullptr ? report->writer() : -1;
    for (int fd = 3; fd < 1024; ++fd) {
      if (fd != in_fd && fd != out_fd && fd != report_fd) ::close(fd);
    }
    if (through_dev_tty) {
      if (::setsid() < 0 || ::ioctl(in_fd, TIOCSCTTY, 0) != 0) _exit(kNoControllingTerminal);
      in_fd = out_fd = ::open("/dev/tty", O_RDWR | O_NOCTTY);
      if (in_fd < 0) _exit(kNoControllingTerminal);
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
    const RunResult r = kestrel::Run(LiveOn(in_fd, out_fd), program);
    if (report_fd >= 0) (void)!::write(report_fd, r.message.data(), r.message.size());
    _exit(r.status);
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

// Goes deeper until the stack runs out: the depth never reaches the stop, which the compiler
// cannot know.
volatile int g_never = -1;
int Deeper(int depth) {
  volatile char frame[256] = {};
  frame[0] = static_cast<char>(depth);
  if (depth == g_never) return frame[0];
  return Deeper(depth + 1) + frame[0];
}

// With the mouse on, the program overflows its stack at the first key.
void OverflowAtAKey() {
  MouseReset();
  MakeWindow(5, 10, 5, 30, fnattr(15, 1), 2, 2, 0);
  PrtCWindow(2, "Hello");
  while (!KeyWaiting()) {
  }
  (void)ReadKey();
  (void)Deeper(0);
}

// A stack overflow leaves no stack for a handler but the alternate one: the terminal is handed
// back (mode, cursor, mouse reports off) and the process still ends by SIGSEGV.
TEST(LiveSignals, AStackOverflowHandsTheTerminalBackAndEndsByTheFault) {
  const Pty pty;
  const termios before = pty.Mode();
  LiveChild child(pty.terminal(), pty.terminal(), OverflowAtAKey);
  ASSERT_TRUE(pty.WaitFor("\x1b[?1000h"));
  ASSERT_TRUE(pty.WaitFor("Hello"));
  pty.WaitQuiet(20ms);
  const std::size_t from = pty.Output().size();
  pty.Type("x");
  const auto status = child.Wait(30s);
  ASSERT_TRUE(status.has_value()) << "the process lives on";
  EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == SIGSEGV) << "status " << *status;
  ExpectHandedBack(pty, from, before);
  EXPECT_NE(pty.Output().find("\x1b[?1000l", from), std::string::npos) << "the mouse is left on";
}

// One live program a terminal across processes: a second one is refused before it touches the
// terminal (status 2, and why), and the first goes on and hands the terminal back as it was.
TEST(LiveProcesses, ASecondProgramOnTheTerminalIsRefusedBeforeItTouchesIt) {
  const Pty pty;
  const termios before = pty.Mode();
  LiveChild first(pty.terminal(), pty.terminal(), WaitForQ);
  ASSERT_TRUE(pty.WaitFor("Hello"));
  pty.WaitQuiet(20ms);
  const termios raw = pty.Mode();
  ASSERT_EQ(raw.c_lflag & ICANON, 0u);
  const std::size_t from = pty.Output().size();
  Report report;
  LiveChild second(
      pty.terminal(), pty.terminal(),
      [] {
        QPRINT(1, 1, "SECOND", 0x1F);
        WaitForQ();
      },
      &report);
  const auto refused = second.Wait(10s);
  ASSERT_TRUE(refused.has_value()) << "the second program runs";
  EXPECT_TRUE(WIFEXITED(*refused) && WEXITSTATUS(*refused) == kExitUsage) << *refused;
  const std::string message = report.Read();
  EXPECT_NE(message.find("another program is running live on this terminal"), std::string::npos)
      << message;
  pty.WaitQuiet(20ms);
  EXPECT_EQ(pty.Output().substr(from), "") << "the refused program wrote to the terminal";
  EXPECT_EQ(pty.Mode().c_lflag, raw.c_lflag);
  pty.Type("q");
  const auto status = first.Wait(10s);
  ASSERT_TRUE(status.has_value());
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == kExitEnded) << *status;
  ExpectHandedBack(pty, from, before);
}

// A program on the terminal reached as /dev/tty (its controlling terminal) has it as the
// terminal it is: a second program on the terminal's own name is refused, and one on another
// terminal (also as /dev/tty of its own) runs.
TEST(LiveProcesses, ThroughDevTtyTheTerminalIsTheOneItStandsFor) {
  const Pty pty, other;
  LiveChild first(pty.terminal(), pty.terminal(), WaitForQ, nullptr, true);
  ASSERT_TRUE(pty.WaitFor("Hello"));
  pty.WaitQuiet(20ms);
  const std::size_t from = pty.Output().size();
  Report report;
  LiveChild second(pty.terminal(), pty.terminal(), WaitForQ, &report);
  const auto refused = second.Wait(10s);
  ASSERT_TRUE(refused.has_value()) << "the second program runs";
  EXPECT_TRUE(WIFEXITED(*refused) && WEXITSTATUS(*refused) == kExitUsage) << *refused;
  EXPECT_NE(report.Read().find("another program is running live"), std::string::npos);
  LiveChild elsewhere(other.terminal(), other.terminal(), WaitForQ, nullptr, true);
  EXPECT_TRUE(other.WaitFor("Hello"));
  other.WaitQuiet(20ms);
  other.Type("q");
  const auto status_elsewhere = elsewhere.Wait(10s);
  ASSERT_TRUE(status_elsewhere.has_value());
  EXPECT_TRUE(WIFEXITED(*status_elsewhere) && WEXITSTATUS(*status_elsewhere) == kExitEnded)
      << *status_elsewhere;
  pty.WaitQuiet(20ms);
  EXPECT_EQ(pty.Output().substr(from), "") << "the refused program wrote to the terminal";
  pty.Type("q");
  const auto status = first.Wait(10s);
  ASSERT_TRUE(status.has_value());
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == kExitEnded) << *status;
}

// However a live program ends, another may run live on its terminal next, also while a program
// the first one started lives on.
TEST(LiveProcesses, HoweverAProgramEndsTheNextMayRunLiveOnItsTerminal) {
  for (const int ending : {0, SIGTERM, SIGKILL}) {
    SCOPED_TRACE(ending == 0 ? std::string("q") : strsignal(ending));
    const Pty pty;
    Report report;
    LiveChild first(
        pty.terminal(), pty.terminal(),
        [&report] {
          // A program started from the live one, which outlives it.
          char sleep[] = "sleep", seconds[] = "60";
          char* argv[] = {sleep, seconds, nullptr};
          pid_t pid = 0;
          if (posix_spawnp(&pid, "sleep", nullptr, nullptr, argv, environ) == 0) {
            const std::string line = std::to_string(pid) + "\n";
            (void)!::write(report.writer(), line.data(), line.size());
          }
          WaitForQ();
        },
        &report);
    ASSERT_TRUE(pty.WaitFor("Hello"));
    pty.WaitQuiet(20ms);
    if (ending == 0) {
      pty.Type("q");
    } else {
      ::kill(first.pid(), ending);
    }
    ASSERT_TRUE(first.Wait(10s).has_value());
    const std::string started = report.Read();
    const pid_t sleeper = static_cast<pid_t>(std::atoi(started.c_str()));
    ASSERT_GT(sleeper, 0) << started;
    const std::size_t from = pty.Output().size();
    LiveChild next(pty.terminal(), pty.terminal(), WaitForQ);
    EXPECT_TRUE(pty.WaitFor("Hello", 10s, from));
    pty.WaitQuiet(20ms);
    pty.Type("q");
    const auto status = next.Wait(10s);
    ::kill(sleeper, SIGKILL);
    ASSERT_TRUE(status.has_value());
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == kExitEnded) << *status;
  }
}

// A live start that fails once the terminal and the signals are taken (here at its first bytes,
// its screen gone) hands everything back: the terminal's mode, the handlers and the mask, the
// alternate stack, and the terminal and the signals for the next live run, which starts.
TEST(LiveStart, AStartThatFailsHandsEverythingBackAndTheNextRunStarts) {
  setenv("TERM", "xterm-256color", 1);
  const int signals[] = {SIGINT, SIGTERM, SIGSEGV, SIGTSTP, SIGWINCH, SIGCONT};
  // 256 colours write at once; 16 colours ask for the palette first, mono for the background.
  for (const ColourMode colours : {ColourMode::k256, ColourMode::k16, ColourMode::kMono}) {
    SCOPED_TRACE(static_cast<int>(colours));
    const Pty keyboard;
    const termios before = keyboard.Mode();
    int master = -1, screen = -1;
    ASSERT_EQ(openpty(&master, &screen, nullptr, nullptr, nullptr), 0);
    ::close(master);  // the screen is gone: every write to it fails
    struct sigaction handlers_before[std::size(signals)] = {};
    for (std::size_t i = 0; i < std::size(signals); ++i)
      sigaction(signals[i], nullptr, &handlers_before[i]);
    sigset_t mask_before, mask_after;
    sigprocmask(SIG_SETMASK, nullptr, &mask_before);
    stack_t stack_before{}, stack_after{};
    sigaltstack(nullptr, &stack_before);
    kestrel_internal::TerminalOptions options;
    options.colours = colours;
    options.in_fd = keyboard.terminal();
    options.out_fd = screen;
    try {
      kestrel_internal::OpenTerminal(options);
      ADD_FAILURE() << "the start did not fail";
    } catch (const kestrel_internal::TerminalRefused& e) {
      ADD_FAILURE() << "refused: " << e.what();
    } catch (const std::runtime_error& e) {
      EXPECT_NE(std::string(e.what()).find("can no longer be written"), std::string::npos)
          << e.what();
    }
    ::close(screen);
    EXPECT_EQ(keyboard.Mode().c_lflag, before.c_lflag);
    for (std::size_t i = 0; i < std::size(signals); ++i) {
      struct sigaction now {};
      sigaction(signals[i], nullptr, &now);
      EXPECT_EQ(now.sa_handler, handlers_before[i].sa_handler) << strsignal(signals[i]);
    }
    sigprocmask(SIG_SETMASK, nullptr, &mask_after);
    for (int sig = 1; sig < NSIG; ++sig)
      EXPECT_EQ(sigismember(&mask_after, sig), sigismember(&mask_before, sig)) << sig;
    sigaltstack(nullptr, &stack_after);
    EXPECT_EQ(stack_after.ss_sp, stack_before.ss_sp);
    EXPECT_EQ(stack_after.ss_flags, stack_before.ss_flags);
    // The next live run, with the signals, on the same terminal.
    const RunResult r = kestrel::Run(LiveOn(keyboard.terminal(), keyboard.terminal(), 1000), [] {
      MakeWindow(5, 10, 5, 30, fnattr(15, 1), 2, 2, 0);
      PrtCWindow(2, "Hello");
    });
    EXPECT_EQ(r.status, kExitEnded) << r.message;
    EXPECT_TRUE(keyboard.WaitFor("Hello"));
    EXPECT_EQ(keyboard.Mode().c_lflag, before.c_lflag);
  }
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
