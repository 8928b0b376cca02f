#include "kestrel/tty/live.h"

#include <fcntl.h>
#include <langinfo.h>
#include <locale.h>
#include <poll.h>
#include <strings.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <clocale>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "kestrel/term/input_parser.h"
#include "kestrel/term/palette.h"
#include "kestrel/term/screen_writer.h"
#include "kestrel/tty/detail/terminal.h"
#include "kestrel/tty/terminfo.h"

namespace kestrel {

using namespace kestrel_internal;

namespace {

using Clock = SessionBackend::Clock;

// What the signal handlers need of the run that has them, kept where they can reach it without
// allocating.
struct HandlerState {
  int in_fd = 0;
  int out_fd = 1;
  termios saved{};
  termios raw{};
  char restore[2048] = {};  // the bytes that hand the terminal back; none until the session began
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

// The run whose signal handlers are installed: a process has one handler a signal, so one run
// at a time has them.
std::atomic<HandlerState*> g_owner{nullptr};
static_assert(std::atomic<HandlerState*>::is_always_lock_free, "read from signal handlers");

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
void RestoreTerminal(const HandlerState& s) {
  WriteRaw(s.out_fd, s.restore, s.restore_len);
  ::tcsetattr(s.in_fd, TCSADRAIN, &s.saved);
}

// Async-signal-safe: takes the terminal again (raw mode, cursor hidden) after someone else had it.
void RetakeTerminal(const HandlerState& s) {
  ::tcsetattr(s.in_fd, TCSADRAIN, &s.raw);
  static const char kHideCursor[] = "\x1b[?25l";
  if (s.restore_len > 0) WriteRaw(s.out_fd, kHideCursor, sizeof kHideCursor - 1);
}

void Wake(const HandlerState& s, char why) {
  const int saved_errno = errno;
  if (s.wake[1] >= 0) (void)!::write(s.wake[1], &why, 1);
  errno = saved_errno;
}

void Unblock(int sig) {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, sig);
  sigprocmask(SIG_UNBLOCK, &set, nullptr);
}

// Sends sig again with handler in place for the time it takes (the default action: the end, or
// a stop until the process is continued); then ours is back.
void RaiseWith(int sig, const struct sigaction& handler) {
  struct sigaction ours {};
  sigaction(sig, &handler, &ours);
  Unblock(sig);
  ::raise(sig);
  sigaction(sig, &ours, nullptr);
}

// A signal that ends the process: the terminal is handed back, then the signal goes to the
// handler the process had before (by default, the end). If the process lives on, the session
// takes the terminal again and redraws.
void OnEndingSignal(int sig) {
  const int saved_errno = errno;
  HandlerState* s = g_owner.load();
  if (s == nullptr) return;  // the run handed everything back meanwhile
  if (s->recording != nullptr) s->recording->EndAtOnce();
  RestoreTerminal(*s);
  RaiseWith(sig, s->before[sig]);
  RetakeTerminal(*s);
  Wake(*s, 'c');
  errno = saved_errno;
}

// Ctrl+Z: the terminal is handed back while the process is stopped.
void OnStop(int) {
  const int saved_errno = errno;
  HandlerState* s = g_owner.load();
  if (s == nullptr) return;
  RestoreTerminal(*s);
  struct sigaction stop {};
  stop.sa_handler = SIG_DFL;
  sigemptyset(&stop.sa_mask);
  RaiseWith(SIGTSTP, stop);  // stopped here until fg
  RetakeTerminal(*s);
  Wake(*s, 'c');
  errno = saved_errno;
}

void OnWinch(int) {
  if (HandlerState* s = g_owner.load()) Wake(*s, 'w');
}

// Continued, whatever stopped the process (Ctrl+Z, kill -STOP): the terminal may have been
// changed meanwhile, so it is taken again and everything is drawn afresh at its size now.
void OnCont(int) {
  const int saved_errno = errno;
  if (HandlerState* s = g_owner.load()) {
    RetakeTerminal(*s);
    Wake(*s, 'c');
  }
  errno = saved_errno;
}

// Installs a handler, keeping the one before for the session's end. A signal the process was
// started with ignored stays ignored (except the ones the session needs to follow the terminal).
void Install(HandlerState& s, int sig, void (*handler)(int), int flags, bool keep_ignored) {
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
  s.before[sig] = before;
  s.installed[sig] = true;
  sigaddset(&s.held, sig);
}

// Puts back every handler the session installed.
void UninstallAll(HandlerState& s) {
  for (int sig = 1; sig < NSIG; ++sig) {
    if (!s.installed[sig]) continue;
    sigaction(sig, &s.before[sig], nullptr);
    s.installed[sig] = false;
  }
}

// Holds off every signal the session handles for as long as it lives: while a frame is
// written, so that no escape sequence is cut in half, and while the handlers' state changes.
class SignalsHeld {
 public:
  explicit SignalsHeld(const HandlerState& s) : handling_(s.handling) {
    if (handling_) sigprocmask(SIG_BLOCK, &s.held, &old_);
  }
  ~SignalsHeld() {
    if (handling_) sigprocmask(SIG_SETMASK, &old_, nullptr);
  }
  SignalsHeld(const SignalsHeld&) = delete;
  SignalsHeld& operator=(const SignalsHeld&) = delete;

 private:
  bool handling_;
  sigset_t old_{};
};

void WriteFrame(const HandlerState& s, const std::string& bytes) {
  if (bytes.empty()) return;
  const SignalsHeld held(s);
  const char* data = bytes.data();
  std::size_t left = bytes.size();
  bool failed = false;
  while (left > 0) {
    const ssize_t n = ::write(s.out_fd, data, left);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      pollfd p{s.out_fd, POLLOUT, 0};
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

// A terminal as the device it is, whichever descriptor or name reaches it.
struct TerminalId {
  dev_t device = 0;
  ino_t inode = 0;
  friend bool operator==(const TerminalId&, const TerminalId&) = default;
};

TerminalId IdOf(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    throw std::runtime_error(std::string("cannot look at the terminal: ") + std::strerror(errno));
  }
  if (S_ISCHR(st.st_mode)) return {st.st_rdev, 0};
  return {st.st_dev, st.st_ino};
}

// The terminals that live runs have now: one run a terminal.
std::mutex g_terminals_mutex;
std::vector<TerminalId> g_terminals;

// A terminal's input and output taken for one run for as long as it lives; refused when another
// run has either.
class TerminalClaim {
 public:
  TerminalClaim(int in_fd, int out_fd) {
    ids_.push_back(IdOf(in_fd));
    if (const TerminalId out = IdOf(out_fd); !(out == ids_.front())) ids_.push_back(out);
    const std::lock_guard lock(g_terminals_mutex);
    for (const TerminalId& id : ids_) {
      if (std::find(g_terminals.begin(), g_terminals.end(), id) != g_terminals.end()) {
        throw TerminalRefused("the terminal already shows another live run");
      }
    }
    g_terminals.insert(g_terminals.end(), ids_.begin(), ids_.end());
  }
  ~TerminalClaim() {
    const std::lock_guard lock(g_terminals_mutex);
    for (const TerminalId& id : ids_) {
      g_terminals.erase(std::find(g_terminals.begin(), g_terminals.end(), id));
    }
  }
  TerminalClaim(const TerminalClaim&) = delete;
  TerminalClaim& operator=(const TerminalClaim&) = delete;

 private:
  std::vector<TerminalId> ids_;
};

std::int64_t NowUs() {
  return std::chrono::duration_cast<std::chrono::microseconds>(Clock::now().time_since_epoch())
      .count();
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

// Whether the terminal is asked for SGR mouse reports: unless its entry names the older
// encoding alone. tmux (under any TERM) takes SGR whatever the entry says.
bool DetectMouseSgr() {
  const char* tmux = std::getenv("TMUX");
  if (tmux != nullptr && *tmux != '\0') return true;
  const char* term = std::getenv("TERM");
  return ReadTerminfo(term != nullptr ? term : "").mouse != MouseEncoding::kNormal;
}

// True under GNU screen: TERM screen..., and STY, which screen sets in its windows. (A tmux
// inside screen drops what is meant for screen's terminal, which then goes unanswered.)
bool UnderScreen() {
  const char* term = std::getenv("TERM");
  const char* sty = std::getenv("STY");
  return term != nullptr && std::strncmp(term, "screen", 6) == 0 && sty != nullptr && *sty != '\0';
}

// The bytes that turn the terminal's mouse reports off, every mode the backend may have set.
constexpr std::string_view kMouseOff = "\x1b[?1003l\x1b[?1000l\x1b[?1006l";

// The bytes that have the terminal send reports: presses and releases, or every motion too.
std::string MouseOnBytes(MouseReports reports, bool sgr) {
  std::string bytes = sgr ? "\x1b[?1006h" : "";
  if (reports == MouseReports::kMotion) return bytes + "\x1b[?1000h\x1b[?1003h";
  return bytes + "\x1b[?1003l\x1b[?1000h";
}

// The terminal as a session's backend: raw mode, the handlers (when it has them), the writer and
// the input parser, for as long as it lives. Its state is its own.
class TerminalBackend final : public SessionBackend {
 public:
  explicit TerminalBackend(const TerminalOptions& options)
      : claim_(options.in_fd, options.out_fd),
        state_(std::make_unique<HandlerState>()),
        writer_(options.colours.value_or(DetectColourMode()), 80, 25,
                WithCharset(options.capabilities.value_or(DetectCapabilities()), options.charset)),
        mouse_(options.mouse),
        mouse_sgr_(options.mouse && options.mouse_sgr.value_or(DetectMouseSgr())) {
    HandlerState& s = *state_;
    s.in_fd = options.in_fd;
    s.out_fd = options.out_fd;
    s.handling = options.handle_signals;
    s.recording = options.recording;
    if (s.handling) {
      HandlerState* none = nullptr;
      if (!g_owner.compare_exchange_strong(none, &s)) {
        throw TerminalRefused(
            "another live run in this process has the signal handlers; a second live run must "
            "leave signals to its caller (RunOptions::handle_signals false)");
      }
    }
    try {
      if (::tcgetattr(s.in_fd, &s.saved) != 0) {
        throw std::runtime_error(std::string("cannot read the terminal's mode: ") +
                                 std::strerror(errno));
      }
      if (::pipe(s.wake) != 0) {
        throw std::runtime_error(std::string("cannot make a pipe: ") + std::strerror(errno));
      }
    } catch (...) {
      for (int fd : s.wake) {
        if (fd >= 0) ::close(fd);
      }
      if (s.handling) g_owner.store(nullptr);
      throw;
    }
    for (int fd : s.wake) ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    s.raw = s.saved;
    // Raw input, but the terminal's own Ctrl+C, Ctrl+Z and Ctrl+\ still send their signals.
    s.raw.c_iflag &=
        ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON);
    s.raw.c_oflag &= ~static_cast<tcflag_t>(OPOST);
    s.raw.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | IEXTEN);
    s.raw.c_cflag |= CS8;
    s.raw.c_cc[VMIN] = 0;
    s.raw.c_cc[VTIME] = 0;
    const auto [cols, rows] = TerminalSize(s.out_fd);
    writer_.Resize(cols, rows);
    sigemptyset(&s.held);
    try {
      if (s.handling) {
        sigprocmask(SIG_SETMASK, nullptr, &s.mask_before);
        for (int sig : EndingSignals()) Install(s, sig, OnEndingSignal, 0, true);
        Install(s, SIGTSTP, OnStop, SA_RESTART, true);
        Install(s, SIGWINCH, OnWinch, SA_RESTART, false);
        Install(s, SIGCONT, OnCont, SA_RESTART, false);
      }
      if (::tcsetattr(s.in_fd, TCSADRAIN, &s.raw) != 0) {
        throw std::runtime_error(std::string("cannot put the terminal into raw mode: ") +
                                 std::strerror(errno));
      }
      // The adapter's palette on a 16-colour terminal that answers for its own (the Linux
      // console, which takes no OSC, is not asked); its own entries are put back at the end.
      const char* term = std::getenv("TERM");
      const bool linux_console = term != nullptr && std::strncmp(term, "linux", 5) == 0;
      if (options.palette == Palette::kAdapter && writer_.mode() == ColourMode::k16 &&
          !linux_console && AskForPalette()) {
        TerminalCapabilities caps = writer_.capabilities();
        caps.palette = true;
        writer_.SetCapabilities(caps);
        writer_.SetPaletteBack(palette_);
      }
      // In mono, the terminal's own background (OSC 11): on a light one the screen keeps its
      // look, dark with light ink, rather than showing as its negative.
      if (writer_.mode() == ColourMode::kMono && !linux_console) {
        AskTerminal("\x1b]11;?\x1b\\");
        FollowBackground();
      }
      WriteFrame(s, writer_.Begin());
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
    WriteFrame(*state_, bytes);
  }

  // Blocks in the kernel until until, the terminal's bytes, a signal through the self-pipe, or
  // the moment the parser settles bytes that wait (a lone ESC); then reads what came. The
  // parser's clock is the time spent here and in the palette wait, waiting for the terminal:
  // while a frame is written to a terminal that reads slowly, nothing that waits grows older.
  Input Poll(std::optional<Clock::time_point> until) override {
    if (keys_.empty() && mouse_events_.empty()) {
      const Clock::time_point now = Clock::now();
      std::optional<Clock::time_point> limit = until;
      if (const auto expires = parser_.ExpiresAt()) {
        const Clock::time_point at =
            now + std::chrono::microseconds(std::max<std::int64_t>(0, *expires - waited_us_));
        if (!limit || at < *limit) limit = at;
      }
      if (const auto poke = NextPoke(); poke && (!limit || *poke < *limit)) limit = poke;
      timespec ts{};
      timespec* timeout = nullptr;
      if (limit) {
        const auto wait = std::max(Clock::duration::zero(), *limit - now);
        const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(wait).count();
        ts = {static_cast<time_t>(ns / 1'000'000'000), static_cast<long>(ns % 1'000'000'000)};
        timeout = &ts;
      }
      pollfd p[2] = {{state_->wake[0], POLLIN, 0}, {state_->in_fd, POLLIN, 0}};
      const std::int64_t before = NowUs();
      const int ready = ::ppoll(p, 2, timeout, nullptr);
      waited_us_ += NowUs() - before;
      const bool hung_up = ready > 0 && (p[1].revents & (POLLHUP | POLLERR));
      // The terminal hung up, and nothing came before it did.
      const bool any = ReadInput();
      if (!any && hung_up) throw std::runtime_error("the terminal is gone");
      PokeIfDue(any);
    }
    Input input;
    input.keys = std::move(keys_);
    keys_.clear();
    input.mouse = std::move(mouse_events_);
    mouse_events_.clear();
    input.change = TakeChange();
    input.held = writer_.layout().too_small;
    return input;
  }

  // Turns the terminal's reports on, changes them, or turns them off; the bytes that hand the
  // terminal back turn them off while they are on. With the mouse left alone, nothing.
  void SetMouseReports(MouseReports reports) override {
    if (!mouse_ || reports == reports_) return;
    reports_ = reports;
    SendMouseReports();
    SetRestoreBytes();
    last_heard_ = Clock::now();
  }

  void Finish(const Frame& frame, bool) override {
    try {
      WriteFrame(*state_, writer_.Render(frame));
    } catch (const std::runtime_error&) {
    }
  }

 private:
  static constexpr std::size_t kMostReadAtOnce = 64 * 1024;  // then frames go on, and the rest
  // How long after a query the answer is owed to the parser (in its clock, time spent waiting
  // for the terminal): while it is, what waits (a lone ESC) waits for the answer rather than
  // becoming keys. A terminal on a slow link may answer seconds late; one that does not answer
  // at all delays an Escape typed in the first seconds to this at most.
  static constexpr std::int64_t kAnswerOwedUs = 5'000'000;
  // GNU screen with mouse reports on holds back a lone ESC until the next byte comes from its
  // terminal. After this long with nothing from the terminal, a status query is sent through
  // screen to the terminal itself, whose answer brings the ESC held back with it.
  static constexpr auto kPokeEvery = std::chrono::milliseconds(200);
  static constexpr std::int64_t kPokeOwedUs = 200'000;  // its answer owed to the parser so long
  static constexpr int kMostPokesUnanswered = 3;        // then the terminal does not answer

  // Reads what the terminal sent (up to kMostReadAtOnce) through the parser, then settles what
  // waits once its time is up, only after a look finds no byte there to follow it. True when
  // any byte came.
  bool ReadInput() {
    bool any = false, more_waits = false;
    char bytes[4096];
    for (std::size_t total = 0;;) {
      if (total >= kMostReadAtOnce) {
        more_waits = true;  // read at the next poll, before anything is settled
        break;
      }
      const ssize_t n = ::read(state_->in_fd, bytes, sizeof bytes);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      any = true;
      total += static_cast<std::size_t>(n);
      Take(parser_.Feed(std::string_view(bytes, static_cast<std::size_t>(n)), waited_us_));
    }
    if (!more_waits) Take(parser_.Expire(waited_us_));
    if (palette_grew_ && writer_.capabilities().palette) {
      writer_.SetPaletteBack(palette_);
      SetRestoreBytes();
    }
    palette_grew_ = false;
    FollowBackground();
    if (any) last_heard_ = Clock::now();
    return any;
  }

  // The parser's events, in the order they came: keys for the session, mouse reports on the
  // PC's cells, answers taken in.
  void Take(const std::vector<InputEvent>& events) {
    for (const InputEvent& event : events) {
      if (const Key* key = std::get_if<Key>(&event)) {
        keys_.push_back(*key);
      } else if (const MouseReport* report = std::get_if<MouseReport>(&event)) {
        TakeMouseReport(*report);
      } else {
        TakeReply(std::get<TerminalReply>(event));
      }
    }
  }

  void SendMouseReports() {
    const std::string bytes = reports_ == MouseReports::kOff ? std::string(kMouseOff)
                                                             : MouseOnBytes(reports_, mouse_sgr_);
    WriteFrame(*state_, bytes);
  }

  // A report the parser read, on the PC's cell under it through the screen's place in the
  // terminal. A press, a motion or the wheel on the ring or outside the screen goes nowhere; a
  // release there comes up on the nearest cell of the screen, so that no button stays down. A
  // motion after a motion says only where the pointer is now (as the driver's queue keeps it),
  // so that a flood of motions keeps every press and release among them.
  void TakeMouseReport(const MouseReport& r) {
    const Layout& layout = writer_.layout();
    if (reports_ == MouseReports::kOff || layout.too_small) return;
    MouseInput in;
    in.action = r.action;
    in.button = r.button;
    in.modifiers = r.modifiers;
    in.row = r.row - layout.top + 1;
    in.col = r.column - layout.left + 1;
    const bool on_screen =
        in.row >= 1 && in.row <= kScreenRows && in.col >= 1 && in.col <= kScreenColumns;
    if (!on_screen) {
      if (r.action != MouseAction::kRelease) return;
      in.row = std::clamp(in.row, 1, kScreenRows);
      in.col = std::clamp(in.col, 1, kScreenColumns);
    }
    if (in.action == MouseAction::kMove && !mouse_events_.empty() &&
        mouse_events_.back().action == MouseAction::kMove) {
      mouse_events_.back() = in;
      return;
    }
    mouse_events_.push_back(in);
  }

  // An answer the parser read: the attributes end the palette wait; an entry of the palette not
  // known before completes what is put back at the end (palette_grew_), whenever it comes; in
  // mono, the background says whether the terminal is light; the status report answers a poke.
  void TakeReply(const TerminalReply& reply) {
    switch (reply.kind) {
      case TerminalReply::Kind::kDeviceAttributes:
        attributes_answered_ = true;
        return;
      case TerminalReply::Kind::kDeviceStatus:
        pokes_unanswered_ = 0;
        return;
      case TerminalReply::Kind::kDynamicColour:
        if (reply.index == 11) {
          light_background_ = Luminance(Rgb{reply.red, reply.green, reply.blue}) > 127'500;
        }
        return;
      case TerminalReply::Kind::kPaletteColour: {
        if (reply.index >= 16) return;
        std::string& entry = palette_[static_cast<std::size_t>(reply.index)];
        if (!entry.empty()) return;
        entry = reply.colour;
        palette_grew_ = true;
        return;
      }
      case TerminalReply::Kind::kCursorPosition:
        return;
    }
  }

  // Under GNU screen with mouse reports on (and while its terminal answers), when the next poke
  // is due: kPokeEvery after the last byte from the terminal or the last poke.
  std::optional<Clock::time_point> NextPoke() const {
    if (!under_screen_ || reports_ == MouseReports::kOff ||
        pokes_unanswered_ >= kMostPokesUnanswered) {
      return std::nullopt;
    }
    return last_heard_ + kPokeEvery;
  }

  // Sends the poke when it is due and nothing came: DSR (CSI 5 n) inside screen's DCS, which
  // screen hands to its own terminal as it is. The answer (CSI 0 n) comes through screen with
  // any ESC that screen held back in front of it, and is never a key.
  void PokeIfDue(bool heard) {
    const std::optional<Clock::time_point> at = NextPoke();
    if (heard || !at || Clock::now() < *at) return;
    static constexpr std::string_view kPoke = "\x1bP\x1b[5n\x1b\\";
    WriteFrame(*state_, std::string(kPoke));
    parser_.AwaitAnswer(TerminalReply::Kind::kDeviceStatus, waited_us_ + kPokeOwedUs);
    ++pokes_unanswered_;
    last_heard_ = Clock::now();
  }

  // Asks the terminal for its 16 palette entries (OSC 4), then for its attributes (DA1), which
  // nearly every terminal answers: an answer to the first before the answer to the second,
  // within a short time, says that the terminal's palette can be set. Every byte goes through
  // the parser once: keys typed meanwhile are kept, and answers that come later never become
  // keys. The terminal is in raw mode.
  bool AskForPalette() {
    std::string query;
    for (int entry = 0; entry < 16; ++entry)
      query += "\x1b]4;" + std::to_string(entry) + ";?\x1b\\";
    AskTerminal(query);
    return std::any_of(palette_.begin(), palette_.end(),
                       [](const std::string& entry) { return !entry.empty(); });
  }

  // In mono, a light background as the terminal answered for it (now or late): the writer keeps
  // the screen's look on it.
  void FollowBackground() {
    if (writer_.mode() != ColourMode::kMono ||
        writer_.capabilities().light_background == light_background_) {
      return;
    }
    TerminalCapabilities caps = writer_.capabilities();
    caps.light_background = light_background_;
    writer_.SetCapabilities(caps);
  }

  // Writes query, then the attributes query (DA1), and reads the answers until the terminal's
  // attributes come, or for a short time, whatever signal comes meanwhile (a resize is taken up
  // at the first poll). Keys typed meanwhile are kept in order; what comes after the wait is
  // read as it comes, its answer owed to the parser for kAnswerOwedUs, so never as keys.
  void AskTerminal(std::string query) {
    query += "\x1b[c";
    WriteRaw(state_->out_fd, query.data(), query.size());
    parser_.AwaitAnswer(TerminalReply::Kind::kDeviceAttributes, waited_us_ + kAnswerOwedUs);
    const auto deadline = Clock::now() + std::chrono::milliseconds(200);
    for (std::size_t total = 0; !attributes_answered_ && total < kMostReadAtOnce;) {
      const auto left =
          std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
      if (left <= 0) break;
      pollfd p{state_->in_fd, POLLIN, 0};
      const std::int64_t before = NowUs();
      const int ready = ::poll(&p, 1, static_cast<int>(left));
      waited_us_ += NowUs() - before;
      if (ready < 0 && errno == EINTR) continue;  // the time left, again
      if (ready <= 0) break;
      char bytes[4096];
      const ssize_t n = ::read(state_->in_fd, bytes, sizeof bytes);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      total += static_cast<std::size_t>(n);
      Take(parser_.Feed(std::string_view(bytes, static_cast<std::size_t>(n)), waited_us_));
    }
    palette_grew_ = false;
  }

  // What the self-pipe reports.
  Change TakeChange() {
    char why[64];
    bool any = false, resumed = false;
    ssize_t n;
    while ((n = ::read(state_->wake[0], why, sizeof why)) > 0) {
      any = true;
      for (ssize_t i = 0; i < n; ++i) resumed = resumed || why[i] != 'w';
    }
    if (!any) return Change::kNone;
    // Resized, or back from a stop (the size may have changed meanwhile): drawn afresh at the
    // size it has now.
    const auto [cols, rows] = TerminalSize(state_->out_fd);
    writer_.Resize(cols, rows);
    SetRestoreBytes();
    if (!resumed) return Change::kResized;
    // The terminal shows something else: everything is drawn afresh, and the mouse reports
    // that the hand-back turned off are on again.
    writer_.Invalidate();
    if (reports_ != MouseReports::kOff) SendMouseReports();
    return Change::kResumed;
  }

  // Hands the terminal back as it was, and the process its handlers and signal mask.
  void HandBack() {
    HandlerState& s = *state_;
    {
      // A signal that comes meanwhile waits, and then finds the handler from before the session
      // with the terminal restored already.
      const SignalsHeld held(s);
      RestoreTerminal(s);
      if (s.handling) {
        UninstallAll(s);
        g_owner.store(nullptr);
      }
      s.recording = nullptr;
      for (int& fd : s.wake) {
        if (fd >= 0) ::close(fd);
        fd = -1;
      }
    }
    if (s.handling) sigprocmask(SIG_SETMASK, &s.mask_before, nullptr);
  }

  void SetRestoreBytes() {
    const std::string bytes =
        (reports_ != MouseReports::kOff ? std::string(kMouseOff) : std::string()) + writer_.End();
    const SignalsHeld held(*state_);
    state_->restore_len = std::min(bytes.size(), sizeof state_->restore);
    std::memcpy(state_->restore, bytes.data(), state_->restore_len);
  }

  TerminalClaim claim_;
  std::unique_ptr<HandlerState>
      state_;  // where the signal handlers find it, for as long as it lives
  ScreenWriter writer_;
  InputParser parser_;
  std::vector<Key> keys_;                      // keys read and not yet handed to the session
  std::vector<MouseInput> mouse_events_;       // mouse events read and not yet handed on
  bool mouse_;                                 // reports while the driver is on; else left alone
  bool mouse_sgr_;                             // SGR reports asked for besides the older ones
  MouseReports reports_ = MouseReports::kOff;  // what the terminal was asked to send
  std::array<std::string, 16> palette_;  // the terminal's own entries, as it answered for them
  bool attributes_answered_ = false;
  bool light_background_ = false;  // in mono: the terminal answered OSC 11 with a light colour
  bool palette_grew_ = false;      // an entry came that the palette put back lacks
  std::int64_t waited_us_ = 0;     // the parser's clock: time spent waiting for the terminal
  const bool under_screen_ = UnderScreen();
  Clock::time_point last_heard_ = Clock::now();  // the last byte from the terminal, or poke
  int pokes_unanswered_ = 0;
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

std::unique_ptr<SessionBackend> kestrel_internal::OpenTerminal(const TerminalOptions& options) {
  return std::make_unique<TerminalBackend>(options);
}

}  // namespace kestrel
