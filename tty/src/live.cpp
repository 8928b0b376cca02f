#include "kestrel/tty/live.h"

#include <fcntl.h>
#include <langinfo.h>
#include <locale.h>
#include <poll.h>
#include <strings.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <clocale>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "kestrel/term/screen_writer.h"
#include "kestrel/tty/detail/terminal.h"
#include "kestrel/tty/terminfo.h"

namespace kestrel {
namespace {

using Clock = SessionBackend::Clock;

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
  sigset_t held{};       // what SignalsHeld blocks: every signal the session handles
  bool handling = true;  // false: the caller handles signals; no handler, the mask untouched
  FrameSink* recording = nullptr;  // closed at once when a signal ends the process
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
  if (g.recording != nullptr) g.recording->EndAtOnce();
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
  SignalsHeld() {
    if (g.handling) sigprocmask(SIG_BLOCK, &g.held, &old_);
  }
  ~SignalsHeld() {
    if (g.handling) sigprocmask(SIG_SETMASK, &old_, nullptr);
  }
  SignalsHeld(const SignalsHeld&) = delete;
  SignalsHeld& operator=(const SignalsHeld&) = delete;

 private:
  sigset_t old_{};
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

// The capabilities with the character set given, if one is.
TerminalCapabilities WithCharset(TerminalCapabilities caps, std::optional<Charset> charset) {
  if (charset) caps.utf8 = *charset == Charset::kUtf8;
  return caps;
}

// True when the locale that the environment names (LC_ALL, LC_CTYPE, LANG) has UTF-8 as its
// character set, whatever locale the program itself is in.
bool LocaleIsUtf8() {
  // A locale object of its own (the program's locale, and other threads, are left alone).
  if (const locale_t named = ::newlocale(LC_CTYPE_MASK, "", static_cast<locale_t>(0))) {
    const char* codeset = ::nl_langinfo_l(CODESET, named);
    const bool utf8 = codeset != nullptr &&
                      (strcasecmp(codeset, "UTF-8") == 0 || strcasecmp(codeset, "utf8") == 0);
    ::freelocale(named);
    return utf8;
  }
  // A locale the system does not have: its name says what the terminal is set up for.
  for (const char* name : {"LC_ALL", "LC_CTYPE", "LANG"}) {
    const char* value = std::getenv(name);
    if (value == nullptr || *value == '\0') continue;
    const std::string v = value;
    return v.find("UTF-8") != std::string::npos || v.find("utf8") != std::string::npos ||
           v.find("UTF8") != std::string::npos || v.find("utf-8") != std::string::npos;
  }
  return false;
}

// Asks the terminal for its palette entry 1 (OSC 4), then for its attributes (DA1), which nearly
// every terminal answers: an answer to the first before the answer to the second, within a
// short time, says that the terminal's palette can be set. Whatever else comes meanwhile (keys)
// is kept in input. The terminal is in raw mode.
bool AnswersPaletteQuery(std::string& input) {
  static const char kQuery[] = "\x1b]4;1;?\x1b\\\x1b[c";
  WriteRaw(g.out_fd, kQuery, sizeof kQuery - 1);
  const auto deadline = Clock::now() + std::chrono::milliseconds(200);
  bool palette = false, attributes = false;
  std::string got;
  while (!attributes) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    pollfd p{g.in_fd, POLLIN, 0};
    if (left <= 0 || ::poll(&p, 1, static_cast<int>(left)) <= 0) break;
    char bytes[256];
    const ssize_t n = ::read(g.in_fd, bytes, sizeof bytes);
    if (n <= 0) break;
    got.append(bytes, static_cast<std::size_t>(n));
    // The answers, taken out as they complete: OSC 4 ... (BEL or ST), and CSI ? ... c.
    for (std::size_t at = got.find("\x1b]4;"); at != std::string::npos;
         at = got.find("\x1b]4;", at)) {
      const std::size_t bel = got.find('\a', at), st = got.find("\x1b\\", at);
      const std::size_t end =
          std::min(bel == std::string::npos ? bel : bel + 1, st == std::string::npos ? st : st + 2);
      if (end == std::string::npos) break;
      palette = true;
      got.erase(at, end - at);
    }
    for (std::size_t at = got.find("\x1b[?"); at != std::string::npos;
         at = got.find("\x1b[?", at + 1)) {
      std::size_t end = at + 3;
      while (end < got.size() &&
             (std::isdigit(static_cast<unsigned char>(got[end])) || got[end] == ';'))
        ++end;
      if (end < got.size() && got[end] == 'c') {
        attributes = true;
        got.erase(at, end + 1 - at);
        break;
      }
    }
  }
  input += got;
  return palette;
}

// The terminal as a session's backend: raw mode, the handlers and the writer, for as long as it
// lives.
class TerminalBackend final : public SessionBackend {
 public:
  explicit TerminalBackend(const TerminalOptions& options)
      : writer_(options.colours.value_or(DetectColourMode()), 80, 25,
                WithCharset(options.capabilities.value_or(DetectCapabilities()), options.charset)) {
    g.in_fd = options.in_fd;
    g.out_fd = options.out_fd;
    g.restore_len = 0;
    g.handling = options.handle_signals;
    g.recording = options.recording;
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
    sigemptyset(&g.held);
    try {
      if (g.handling) {
        sigprocmask(SIG_SETMASK, nullptr, &g.mask_before);
        for (int sig : EndingSignals()) Install(sig, OnEndingSignal, 0, true);
        Install(SIGTSTP, OnStop, SA_RESTART, true);
        Install(SIGWINCH, OnWinch, SA_RESTART, false);
        Install(SIGCONT, OnCont, SA_RESTART, false);
      }
      if (::tcsetattr(g.in_fd, TCSADRAIN, &g.raw) != 0) {
        throw std::runtime_error(std::string("cannot put the terminal into raw mode: ") +
                                 std::strerror(errno));
      }
      // The adapter's palette on a 16-colour terminal that answers for its own (the Linux
      // console, which takes no OSC, is not asked).
      const char* term = std::getenv("TERM");
      if (options.palette == Palette::kAdapter && writer_.mode() == ColourMode::k16 &&
          !(term != nullptr && std::strncmp(term, "linux", 5) == 0) &&
          AnswersPaletteQuery(pending_)) {
        TerminalCapabilities caps = writer_.capabilities();
        caps.palette = true;
        writer_.SetCapabilities(caps);
      }
      WriteFrame(writer_.Begin());
      SetRestoreBytes();
    } catch (...) {
      HandBack();
      throw;
    }
  }

  ~TerminalBackend() override { HandBack(); }

  TerminalBackend(const TerminalBackend&) = delete;
  TerminalBackend& operator=(const TerminalBackend&) = delete;

  void Present(const Frame& frame, bool bell) override {
    std::string bytes = writer_.Render(frame);
    if (bell) bytes += '\a';
    WriteFrame(bytes);
  }

  std::size_t ReadInput(char* buffer, std::size_t room) override {
    if (!pending_.empty()) {
      // What came while the terminal was asked about its palette.
      const std::size_t n = std::min(room, pending_.size());
      std::memcpy(buffer, pending_.data(), n);
      pending_.erase(0, n);
      return n;
    }
    pollfd p{g.in_fd, POLLIN, 0};
    if (::poll(&p, 1, 0) > 0 && (p.revents & POLLIN)) {
      const ssize_t n = ::read(g.in_fd, buffer, room);
      if (n > 0) {
        read_since_wait_ = true;
        return static_cast<std::size_t>(n);
      }
    }
    // The last wait saw the terminal hang up, and nothing came since.
    if (hung_up_ && !read_since_wait_) throw std::runtime_error("the terminal is gone");
    return 0;
  }

  // Blocks in the kernel until until, the terminal's bytes, or a signal through the self-pipe.
  void Wait(std::optional<Clock::time_point> until) override {
    if (!pending_.empty()) return;  // input is there already
    timespec ts{};
    timespec* timeout = nullptr;
    if (until) {
      const auto wait = std::max(Clock::duration::zero(), *until - Clock::now());
      const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(wait).count();
      ts = {static_cast<time_t>(ns / 1'000'000'000), static_cast<long>(ns % 1'000'000'000)};
      timeout = &ts;
    }
    pollfd p[2] = {{g.wake[0], POLLIN, 0}, {g.in_fd, POLLIN, 0}};
    const int ready = ::ppoll(p, 2, timeout, nullptr);
    hung_up_ = ready > 0 && (p[1].revents & (POLLHUP | POLLERR));
    read_since_wait_ = false;
  }

  // What the self-pipe reports.
  Change TakeChange() override {
    char why[64];
    bool any = false, resumed = false;
    ssize_t n;
    while ((n = ::read(g.wake[0], why, sizeof why)) > 0) {
      any = true;
      for (ssize_t i = 0; i < n; ++i) resumed = resumed || why[i] != 'w';
    }
    if (!any) return Change::kNone;
    // Resized, or back from a stop (the size may have changed meanwhile): drawn afresh at the
    // size it has now.
    const auto [cols, rows] = TerminalSize(g.out_fd);
    writer_.Resize(cols, rows);
    SetRestoreBytes();
    if (!resumed) return Change::kResized;
    // The terminal shows something else: everything is drawn afresh.
    writer_.Invalidate();
    return Change::kResumed;
  }

  // The machine is held while the terminal is too small for the screen.
  bool Held() override { return writer_.layout().too_small; }

  void Finish(const Frame& frame) override {
    try {
      WriteFrame(writer_.Render(frame));
    } catch (const std::runtime_error&) {
    }
  }

 private:
  // Hands the terminal back as it was, and the process its handlers and signal mask.
  void HandBack() {
    {
      // A signal that comes meanwhile waits, and then finds the handler from before the session
      // with the terminal restored already.
      const SignalsHeld held;
      RestoreTerminal();
      UninstallAll();
      g.recording = nullptr;
      for (int& fd : g.wake) {
        if (fd >= 0) ::close(fd);
        fd = -1;
      }
    }
    if (g.handling) sigprocmask(SIG_SETMASK, &g.mask_before, nullptr);
  }

  void SetRestoreBytes() {
    const std::string bytes = writer_.End();
    const SignalsHeld held;
    g.restore_len = std::min(bytes.size(), sizeof g.restore);
    std::memcpy(g.restore, bytes.data(), g.restore_len);
  }

  ScreenWriter writer_;
  std::string pending_;           // input that came before the session began
  bool hung_up_ = false;          // the last wait saw the terminal hang up
  bool read_since_wait_ = false;  // bytes came since the last wait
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
  const std::string type = term != nullptr ? term : "";
  // A terminal whose entry gives fewer than 8 colours (or none: vt100) shows none.
  const TerminfoEntry entry = ReadTerminfo(type);
  if (type == "vt100" || (entry.found && entry.colours < 8)) return ColourMode::kMono;
  if (type.find("256") != std::string::npos || entry.colours >= 256) return ColourMode::k256;
  return ColourMode::k16;
}

TerminalCapabilities DetectCapabilities() {
  const char* term = std::getenv("TERM");
  const TerminfoEntry entry = ReadTerminfo(term != nullptr ? term : "");
  TerminalCapabilities caps = entry.caps;
  caps.utf8 = LocaleIsUtf8();
  caps.line_drawing = entry.line_drawing;
  // A terminal that repeats at all repeats any glyph, except tmux (which may be running under
  // any TERM), whose repeat takes only an ASCII character.
  const char* tmux = std::getenv("TMUX");
  caps.rep_unicode = caps.rep && (tmux == nullptr || *tmux == '\0');
  return caps;
}

std::unique_ptr<SessionBackend> OpenTerminal(const TerminalOptions& options) {
  return std::make_unique<TerminalBackend>(options);
}

}  // namespace kestrel
