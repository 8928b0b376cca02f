#include "kestrel/tty/live.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "kestrel/term/detail/governor.h"
#include "kestrel/term/input_parser.h"

namespace kestrel {
namespace {

using SteadyClock = std::chrono::steady_clock;

// What the signal handlers need, kept where they can reach it without allocating.
struct HandlerState {
  int in_fd = 0;
  int out_fd = 1;
  termios saved{};
  termios raw{};
  char restore[128] = {};  // the bytes that hand the terminal back; none until the session began
  std::size_t restore_len = 0;
  int wake[2] = {-1, -1};  // self-pipe: 'w' resized, 'c' continued
  // The handlers and the mask the process had before the session, put back at its end.
  struct sigaction before[NSIG] = {};
  bool installed[NSIG] = {};
  sigset_t mask_before{};
  sigset_t held{};  // what SignalsHeld blocks: every signal the session handles
};
HandlerState g;

// The signals whose default action ends the process, with or without a core dump. The
// session hands the terminal back before any of them does.
std::vector<int> EndingSignals() {
  std::vector<int> signals = {SIGHUP,  SIGINT,  SIGQUIT, SIGILL,   SIGTRAP,   SIGABRT,
                              SIGBUS,  SIGFPE,  SIGUSR1, SIGSEGV,  SIGUSR2,   SIGPIPE,
                              SIGALRM, SIGTERM, SIGXCPU, SIGXFSZ,  SIGVTALRM, SIGPROF,
                              SIGIO,   SIGPWR,  SIGSYS,  SIGSTKFLT};
  for (int sig = SIGRTMIN; sig <= SIGRTMAX; ++sig) signals.push_back(sig);
  return signals;
}

void WriteRaw(int fd, const char* data, std::size_t len) {
  while (len > 0) {
    const ssize_t n = ::write(fd, data, len);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    data += n;
    len -= static_cast<std::size_t>(n);
  }
}

// Async-signal-safe: hands the terminal back.
void RestoreTerminal() {
  WriteRaw(g.out_fd, g.restore, g.restore_len);
  ::tcsetattr(g.in_fd, TCSADRAIN, &g.saved);
}

// Async-signal-safe: takes the terminal again (raw mode, cursor hidden) after someone else had it.
void RetakeTerminal() {
  ::tcsetattr(g.in_fd, TCSADRAIN, &g.raw);
  static const char kHideCursor[] = "\x1b[?25l";
  if (g.restore_len > 0) WriteRaw(g.out_fd, kHideCursor, sizeof kHideCursor - 1);
}

void Wake(char why) {
  const int saved_errno = errno;
  if (g.wake[1] >= 0) (void)!::write(g.wake[1], &why, 1);
  errno = saved_errno;
}

void Unblock(int sig) {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, sig);
  sigprocmask(SIG_UNBLOCK, &set, nullptr);
}

// A signal that ends the process: the terminal is handed back, then the signal goes to the
// handler the process had before (by default, the end). If the process lives on, the session
// takes the terminal again and redraws.
void OnEndingSignal(int sig) {
  const int saved_errno = errno;
  RestoreTerminal();
  struct sigaction ours {};
  sigaction(sig, &g.before[sig], &ours);
  Unblock(sig);
  ::raise(sig);
  sigaction(sig, &ours, nullptr);
  RetakeTerminal();
  Wake('c');
  errno = saved_errno;
}

// Ctrl+Z: the terminal is handed back while the process is stopped.
void OnStop(int) {
  const int saved_errno = errno;
  RestoreTerminal();
  struct sigaction ours {};
  struct sigaction stop {};
  stop.sa_handler = SIG_DFL;
  sigemptyset(&stop.sa_mask);
  sigaction(SIGTSTP, &stop, &ours);
  Unblock(SIGTSTP);
  ::raise(SIGTSTP);  // stopped here until fg
  sigaction(SIGTSTP, &ours, nullptr);
  RetakeTerminal();
  Wake('c');
  errno = saved_errno;
}

void OnWinch(int) {
  Wake('w');
}

// Continued, whatever stopped the process (Ctrl+Z, kill -STOP): the terminal may have been
// changed meanwhile, so it is taken again and everything is drawn afresh at its size now.
void OnCont(int) {
  const int saved_errno = errno;
  RetakeTerminal();
  Wake('c');
  errno = saved_errno;
}

// Installs a handler, keeping the one before for the session's end. A signal the process was
// started with ignored stays ignored (except the ones the session needs to follow the terminal).
void Install(int sig, void (*handler)(int), int flags, bool keep_ignored) {
  struct sigaction before {};
  if (sigaction(sig, nullptr, &before) != 0) {
    throw std::runtime_error(std::string("cannot read the handler of signal ") + strsignal(sig) +
                             ": " + std::strerror(errno));
  }
  if (keep_ignored && before.sa_handler == SIG_IGN) return;
  struct sigaction sa {};
  sa.sa_handler = handler;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = flags;
  if (sigaction(sig, &sa, nullptr) != 0) {
    throw std::runtime_error(std::string("cannot handle signal ") + strsignal(sig) + ": " +
                             std::strerror(errno));
  }
  g.before[sig] = before;
  g.installed[sig] = true;
  sigaddset(&g.held, sig);
}

// Puts back every handler the session installed.
void UninstallAll() {
  for (int sig = 1; sig < NSIG; ++sig) {
    if (!g.installed[sig]) continue;
    sigaction(sig, &g.before[sig], nullptr);
    g.installed[sig] = false;
  }
}

// Holds off every signal the session handles for as long as it lives: while a frame is
// written, so that no escape sequence is cut in half, and while the handlers' state changes.
class SignalsHeld {
 public:
  SignalsHeld() { sigprocmask(SIG_BLOCK, &g.held, &old_); }
  ~SignalsHeld() { sigprocmask(SIG_SETMASK, &old_, nullptr); }
  SignalsHeld(const SignalsHeld&) = delete;
  SignalsHeld& operator=(const SignalsHeld&) = delete;

 private:
  sigset_t old_;
};

void WriteFrame(const std::string& bytes) {
  if (bytes.empty()) return;
  const SignalsHeld held;
  const char* data = bytes.data();
  std::size_t left = bytes.size();
  bool failed = false;
  while (left > 0) {
    const ssize_t n = ::write(g.out_fd, data, left);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      pollfd p{g.out_fd, POLLOUT, 0};
      ::poll(&p, 1, 100);
      continue;
    }
    if (n <= 0) {
      failed = true;
      break;
    }
    data += n;
    left -= static_cast<std::size_t>(n);
  }
  if (failed) throw std::runtime_error("the terminal can no longer be written to");
}

std::pair<int, int> TerminalSize(int fd) {
  winsize ws{};
  if (::ioctl(fd, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0 && ws.ws_row > 0) {
    return {ws.ws_col, ws.ws_row};
  }
  return {80, 25};
}

double Seconds(SteadyClock::duration d) {
  return std::chrono::duration<double>(d).count();
}

std::int64_t NowUs() {
  return std::chrono::duration_cast<std::chrono::microseconds>(
             SteadyClock::now().time_since_epoch())
      .count();
}

// The session: raw mode, handlers, the writer and the governor, for as long as it lives.
class LiveSession {
 public:
  LiveSession(Machine& machine, const LiveOptions& options)
      : machine_(machine),
        governor_(options.speed),
        writer_(options.colours.value_or(DetectColourMode())),
        recorder_(options.frames) {
    g.in_fd = options.in_fd;
    g.out_fd = options.out_fd;
    g.restore_len = 0;
    if (::tcgetattr(g.in_fd, &g.saved) != 0) {
      throw std::runtime_error(std::string("cannot read the terminal's mode: ") +
                               std::strerror(errno));
    }
    if (::pipe(g.wake) != 0) {
      throw std::runtime_error(std::string("cannot make a pipe: ") + std::strerror(errno));
    }
    for (int fd : g.wake) ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    g.raw = g.saved;
    // Raw input, but the terminal's own Ctrl+C, Ctrl+Z and Ctrl+\ still send their signals.
    g.raw.c_iflag &=
        ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON);
    g.raw.c_oflag &= ~static_cast<tcflag_t>(OPOST);
    g.raw.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | IEXTEN);
    g.raw.c_cflag |= CS8;
    g.raw.c_cc[VMIN] = 0;
    g.raw.c_cc[VTIME] = 0;
    const auto [cols, rows] = TerminalSize(g.out_fd);
    writer_.Resize(cols, rows);
    sigprocmask(SIG_SETMASK, nullptr, &g.mask_before);
    sigemptyset(&g.held);
    try {
      for (int sig : EndingSignals()) Install(sig, OnEndingSignal, 0, true);
      Install(SIGTSTP, OnStop, SA_RESTART, true);
      Install(SIGWINCH, OnWinch, SA_RESTART, false);
      Install(SIGCONT, OnCont, SA_RESTART, false);
      if (::tcsetattr(g.in_fd, TCSADRAIN, &g.raw) != 0) {
        throw std::runtime_error(std::string("cannot put the terminal into raw mode: ") +
                                 std::strerror(errno));
      }
      WriteFrame(writer_.Begin());
      SetRestoreBytes();
    } catch (...) {
      HandBack();
      throw;
    }
    start_ = SteadyClock::now();
    governor_.Rebase(machine_.Now());
    machine_.on_frame = [this](std::int64_t frame) { OnFrame(frame); };
    machine_.on_idle = [this](MachineTime next_look) { return OnIdle(next_look); };
  }

  ~LiveSession() { HandBack(); }

  LiveSession(const LiveSession&) = delete;
  LiveSession& operator=(const LiveSession&) = delete;

  // The last frame as the program left it.
  void Finish() {
    const Frame frame = Frame::Of(machine_);
    if (recorder_) recorder_->Finish(frame, Seconds(SteadyClock::now() - start_));
    try {
      WriteFrame(writer_.Render(frame));
    } catch (const std::runtime_error&) {
    }
  }

 private:
  // Hands the terminal back as it was, and the process its handlers and signal mask.
  void HandBack() {
    machine_.on_frame = nullptr;
    machine_.on_idle = nullptr;
    {
      // A signal that comes meanwhile waits, and then finds the handler from before the session
      // with the terminal restored already.
      const SignalsHeld held;
      RestoreTerminal();
      UninstallAll();
      for (int& fd : g.wake) {
        if (fd >= 0) ::close(fd);
        fd = -1;
      }
    }
    sigprocmask(SIG_SETMASK, &g.mask_before, nullptr);
  }

  void SetRestoreBytes() {
    const std::string bytes = writer_.End();
    const SignalsHeld held;
    g.restore_len = std::min(bytes.size(), sizeof g.restore);
    std::memcpy(g.restore, bytes.data(), g.restore_len);
  }

  // Handles what the self-pipe reports; true when anything came.
  bool HandleWakeUps(MachineTime machine_time) {
    char why[64];
    bool any = false, resumed = false;
    ssize_t n;
    while ((n = ::read(g.wake[0], why, sizeof why)) > 0) {
      any = true;
      for (ssize_t i = 0; i < n; ++i) resumed = resumed || why[i] != 'w';
    }
    if (!any) return false;
    // Resized, or back from a stop (the size may have changed meanwhile): drawn afresh at the
    // size it has now.
    const auto [cols, rows] = TerminalSize(g.out_fd);
    writer_.Resize(cols, rows);
    SetRestoreBytes();
    if (resumed) {
      // The terminal shows something else, and the machine goes on from where it stood,
      // without catching up.
      writer_.Invalidate();
      governor_.Rebase(governor_.Committed(machine_time));
    }
    return true;
  }

  // Reads what the terminal sent, and puts the keys it completes into the keyboard buffer;
  // also the keys the Escape timeout completes. Returns how many keys came.
  int ReadKeys() {
    char bytes[4096];
    pollfd p{g.in_fd, POLLIN, 0};
    std::vector<Key> keys;
    while (::poll(&p, 1, 0) > 0 && (p.revents & POLLIN)) {
      const ssize_t n = ::read(g.in_fd, bytes, sizeof bytes);
      if (n <= 0) break;
      for (const Key& k :
           parser_.Feed(std::string_view(bytes, static_cast<std::size_t>(n)), NowUs())) {
        keys.push_back(k);
      }
    }
    for (const Key& k : parser_.Expire(NowUs())) keys.push_back(k);
    for (const Key& k : keys) {
      if (!machine_.TypeKey(k)) bell_ = true;
    }
    return static_cast<int>(keys.size());
  }

  using Woke = Governor::Woke;

  // Blocks in the kernel until the wall clock reaches deadline (none: no limit), the terminal's
  // bytes complete a key (the Escape timeout runs on its own timer meanwhile), or a signal
  // reports a resize or a resume. Keys go into the keyboard buffer as they come.
  Woke WaitForEvents(std::optional<SteadyClock::time_point> deadline, MachineTime machine_time) {
    for (;;) {
      const auto limit = Governor::WakeLimit(deadline, parser_);
      timespec ts{};
      timespec* timeout = nullptr;
      if (limit) {
        const auto wait = std::max(SteadyClock::duration::zero(), *limit - SteadyClock::now());
        const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(wait).count();
        ts = {static_cast<time_t>(ns / 1'000'000'000), static_cast<long>(ns % 1'000'000'000)};
        timeout = &ts;
      }
      pollfd p[2] = {{g.wake[0], POLLIN, 0}, {g.in_fd, POLLIN, 0}};
      const int ready = ::ppoll(p, 2, timeout, nullptr);
      if (ready > 0 && (p[0].revents & POLLIN) && HandleWakeUps(machine_time)) return Woke::kSignal;
      if (ReadKeys() > 0) return Woke::kKeys;
      if (ready > 0 && (p[1].revents & (POLLHUP | POLLERR))) {
        throw std::runtime_error("the terminal is gone");
      }
      if (deadline && SteadyClock::now() >= *deadline) return Woke::kDeadline;
    }
  }

  // The program waits for a key with nothing else to do, so nothing but a key (or a blink) can
  // change the screen now. What it drew is shown when the beam has finished the frame (at the
  // start of its vertical blanking); then the process sleeps until a key comes, the blink phase
  // turns, or the terminal changes, and machine time when it wakes is that moment's, as if the
  // program had polled all along.
  MachineTime OnIdle(MachineTime next_look) {
    if (writer_.layout().too_small) return next_look;  // the frames hold the machine
    const MachineTime now = machine_.Now();
    return governor_.Idle(
        machine_, presented_, next_look,
        [&](std::optional<SteadyClock::time_point> deadline) {
          return WaitForEvents(deadline, now);
        },
        [&](const Frame& frame) { Present(frame); });
  }

  // The machine is held while the terminal is too small for the screen.
  void HoldWhileTooSmall(MachineTime machine_time) {
    while (writer_.layout().too_small) {
      WriteFrame(writer_.Render(Frame::Of(machine_)));
      WaitForEvents(std::nullopt, machine_time);
    }
    // The machine goes on from where it stood (or, in the middle of catching up with the wall
    // after an idle wait, from where that takes it), without making up for the hold.
    governor_.Rebase(governor_.Committed(machine_time));
  }

  // Brings the terminal and the recording up to date with a frame.
  void Present(const Frame& frame) {
    presented_ = frame;
    std::string bytes = writer_.Render(frame);
    if (recorder_) recorder_->AtFrame(frame, Seconds(SteadyClock::now() - start_));
    if (bell_) {
      bytes += '\a';
      bell_ = false;
    }
    WriteFrame(bytes);
  }

  void OnFrame(std::int64_t frame) {
    const MachineTime machine_time = frame * cga::kFrame;
    HandleWakeUps(machine_time);
    ReadKeys();
    if (writer_.layout().too_small) HoldWhileTooSmall(machine_time);
    Present(Frame::Of(machine_));
    // The governor: machine time may run ahead of the wall clock only by sleeping it off, and
    // keys that come meanwhile go into the keyboard buffer at once.
    if (const auto target = governor_.FrameWait(machine_time, SteadyClock::now())) {
      while (WaitForEvents(*target, machine_time) == Woke::kKeys) {
      }
    }
  }

  Machine& machine_;
  Governor governor_;
  ScreenWriter writer_;
  InputParser parser_;
  bool bell_ = false;
  SteadyClock::time_point start_;
  FrameSink* recorder_;
  Frame presented_;  // the last frame brought to the terminal
};

}  // namespace

std::optional<std::string> LiveTerminalProblem(int in_fd, int out_fd) {
  const char* term = std::getenv("TERM");
  if (!::isatty(in_fd) || !::isatty(out_fd)) return "standard input and output must be a terminal";
  if (term == nullptr || *term == '\0' || std::strcmp(term, "dumb") == 0) {
    return "the terminal (TERM) cannot show the screen";
  }
  return std::nullopt;
}

ColourMode DetectColourMode() {
  const char* no_colour = std::getenv("NO_COLOR");
  if (no_colour != nullptr && *no_colour != '\0') return ColourMode::kMono;
  const char* colorterm = std::getenv("COLORTERM");
  if (colorterm != nullptr &&
      (std::strcmp(colorterm, "truecolor") == 0 || std::strcmp(colorterm, "24bit") == 0)) {
    return ColourMode::kDirect;
  }
  const char* term = std::getenv("TERM");
  if (term != nullptr && std::strstr(term, "256") != nullptr) return ColourMode::k256;
  return ColourMode::k16;
}

void RunLive(Machine& machine, const LiveOptions& options, const std::function<void()>& program) {
  LiveSession session(machine, options);
  try {
    program();
  } catch (const ProgramEnd&) {
  } catch (...) {
    // The last screen and a finished recording, then the terminal is handed back as the
    // session ends, before anyone reports the exception.
    try {
      session.Finish();
    } catch (...) {
    }
    throw;
  }
  session.Finish();
}

}  // namespace kestrel
