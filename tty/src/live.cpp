#include "kestrel/tty/live.h"

#include <dirent.h>
#include <fcntl.h>
#include <langinfo.h>
#include <locale.h>
#include <poll.h>
#include <strings.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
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

#include "kestrel/term/detail/terminal_protocol.h"
#include "kestrel/term/screen_writer.h"
#include "kestrel/term/terminal_stream.h"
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

// The sanitizers keep an alternate signal stack of their own on the threads they look after,
// and their runtimes expect the one they set there.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitizerStacks = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr bool kSanitizerStacks = true;
#else
constexpr bool kSanitizerStacks = false;
#endif
#else
constexpr bool kSanitizerStacks = false;
#endif

// An alternate signal stack on the thread that runs the session, for as long as the run has the
// signal handlers: the ending signals' handlers run on it (SA_ONSTACK), so that a stack overflow
// of the program (SIGSEGV with no stack left) still hands the terminal back. A thread that has
// an alternate stack already keeps it, and the handlers run on that one; in a sanitizer's build
// the sanitizer's stays the only one. The alternate stack belongs to a thread: an overflow on
// another thread of the process finds the handler without it, as before.
class AltSignalStack {
 public:
  AltSignalStack() {
    if (kSanitizerStacks) return;
    stack_t current{};
    if (::sigaltstack(nullptr, &current) != 0 || (current.ss_flags & SS_DISABLE) == 0) return;
    // Below the stack a page that is never mapped: a handler that ran out of it faults there.
    const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    const std::size_t size = std::max<std::size_t>(64 * 1024, SIGSTKSZ);
    size_ = page + (size + page - 1) / page * page;
    void* memory = ::mmap(nullptr, size_, PROT_READ | PROT_WRITE,
                          MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
    if (memory == MAP_FAILED) return;
    memory_ = static_cast<char*>(memory);
    ::mprotect(memory_, page, PROT_NONE);
    stack_t ours{};
    ours.ss_sp = memory_ + page;
    ours.ss_size = size_ - page;
    if (::sigaltstack(&ours, nullptr) != 0) {
      ::munmap(memory_, size_);
      memory_ = nullptr;
      return;
    }
    sp_ = ours.ss_sp;
  }
  // The thread's alternate stack back as it was: none (unless the program set one of its own
  // meanwhile, which it keeps).
  ~AltSignalStack() {
    if (memory_ == nullptr) return;
    stack_t current{};
    if (::sigaltstack(nullptr, &current) == 0 && current.ss_sp == sp_ &&
        (current.ss_flags & SS_DISABLE) == 0) {
      stack_t none{};
      none.ss_flags = SS_DISABLE;
      ::sigaltstack(&none, nullptr);
    }
    ::munmap(memory_, size_);
  }
  AltSignalStack(const AltSignalStack&) = delete;
  AltSignalStack& operator=(const AltSignalStack&) = delete;

 private:
  char* memory_ = nullptr;  // the mapping, its guard page first
  std::size_t size_ = 0;
  void* sp_ = nullptr;  // the stack as the thread was given it
};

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
  if (!S_ISCHR(st.st_mode)) return {st.st_dev, st.st_ino};
#ifdef TIOCGDEV
  // The device a name that stands for another (/dev/tty, /dev/console) reaches.
  unsigned int real = 0;
  if (::ioctl(fd, TIOCGDEV, &real) == 0) return {static_cast<dev_t>(real), 0};
#endif
  return {st.st_rdev, 0};
}

// The terminals that live runs have now: one run a terminal.
std::mutex g_terminals_mutex;
std::vector<TerminalId> g_terminals;

// The name of the terminal device fd reaches, by which every process reaches the same one: its
// own name, or where fd reaches it through a name that stands for another device (/dev/tty,
// the controlling terminal of whoever opens it; /dev/console), the name of that device. Empty
// when none is found.
std::string DevicePath(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISCHR(st.st_mode)) return {};
  const dev_t device = IdOf(fd).device;
  const auto is_device = [device](const std::string& path) {
    struct stat named {};
    return ::lstat(path.c_str(), &named) == 0 && S_ISCHR(named.st_mode) && named.st_rdev == device;
  };
  char name[256];
  if (::ttyname_r(fd, name, sizeof name) == 0 && is_device(name)) return name;
  for (const std::string folder : {"/dev/pts/", "/dev/"}) {
    DIR* const dir = ::opendir(folder.c_str());
    if (dir == nullptr) continue;
    std::string found;
    while (const dirent* entry = ::readdir(dir)) {
      if (entry->d_name[0] == '.') continue;
      if (is_device(folder + entry->d_name)) {
        found = folder + entry->d_name;
        break;
      }
    }
    ::closedir(dir);
    if (!found.empty()) return found;
  }
  return {};
}

// Locks the terminal device at path for one live run across processes (an advisory lock, on the
// device opened by its name, so that every process's run sees it; closed on exec, so that a
// program the run starts does not keep it): its descriptor, whose close releases it however
// the run ends. Throws TerminalRefused when another program has it; -1 when it cannot be
// opened or locked otherwise, and the run goes on without it.
int LockDevice(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return -1;
  int locked;
  do {
    locked = ::flock(fd, LOCK_EX | LOCK_NB);
  } while (locked != 0 && errno == EINTR);
  if (locked == 0) return fd;
  const int error = errno;
  ::close(fd);
  if (error == EWOULDBLOCK)
    throw TerminalRefused("another program is running live on this terminal");
  return -1;
}

// A terminal's input and output taken for one run for as long as it lives, and locked against
// the runs of other processes; refused when another run has either.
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
    try {
      std::vector<std::string> paths;
      for (const int fd : {in_fd, out_fd}) {
        const std::string path = DevicePath(fd);
        if (path.empty() || std::find(paths.begin(), paths.end(), path) != paths.end()) continue;
        paths.push_back(path);
        if (const int held = LockDevice(path); held >= 0) locks_.push_back(held);
      }
    } catch (...) {
      Unlock();
      throw;
    }
    g_terminals.insert(g_terminals.end(), ids_.begin(), ids_.end());
  }
  ~TerminalClaim() {
    const std::lock_guard lock(g_terminals_mutex);
    for (const TerminalId& id : ids_) {
      g_terminals.erase(std::find(g_terminals.begin(), g_terminals.end(), id));
    }
    Unlock();
  }
  TerminalClaim(const TerminalClaim&) = delete;
  TerminalClaim& operator=(const TerminalClaim&) = delete;

 private:
  void Unlock() {
    for (const int fd : locks_) ::close(fd);
    locks_.clear();
  }

  std::vector<TerminalId> ids_;
  std::vector<int> locks_;  // the devices locked, one descriptor each
};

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

// The signal handlers taken for one run (one that handles signals) for as long as it lives;
// refused when another run has them.
class SignalOwner {
 public:
  explicit SignalOwner(HandlerState* state) : state_(state) {
    if (state_ == nullptr) return;
    HandlerState* none = nullptr;
    if (!g_owner.compare_exchange_strong(none, state_)) {
      throw TerminalRefused(
          "another live run in this process has the signal handlers; a second live run must "
          "leave signals to its caller (RunOptions::handle_signals false)");
    }
  }
  // Given up, unless the run handed everything back already (HandBack).
  ~SignalOwner() {
    HandlerState* ours = state_;
    if (ours != nullptr) g_owner.compare_exchange_strong(ours, nullptr);
  }
  SignalOwner(const SignalOwner&) = delete;
  SignalOwner& operator=(const SignalOwner&) = delete;

 private:
  HandlerState* state_;
};

// The process's terminal as a stream: its input and output descriptors, and the self-pipe
// through which the handlers say that it was resized ('w') or is back from a stop ('c'), and
// through which Wake wakes a wait ('k'). Writes hold the signals off, so that no escape
// sequence is cut in half by the bytes a handler writes.
class LocalStream final : public TerminalStream {
 public:
  explicit LocalStream(const HandlerState& state) : s_(state) {}

  Events Wait(std::optional<Clock::time_point> until) override {
    timespec ts{};
    timespec* timeout = nullptr;
    if (until) {
      const auto wait = std::max(Clock::duration::zero(), *until - Clock::now());
      const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(wait).count();
      ts = {static_cast<time_t>(ns / 1'000'000'000), static_cast<long>(ns % 1'000'000'000)};
      timeout = &ts;
    }
    pollfd p[2] = {{s_.wake[0], POLLIN, 0}, {s_.in_fd, POLLIN, 0}};
    Events events;
    const int ready = ::ppoll(p, 2, timeout, nullptr);
    if (ready <= 0) return events;  // the time came, or a signal (whose wake is read next time)
    events.readable = (p[1].revents & POLLIN) != 0;
    events.closed = (p[1].revents & (POLLHUP | POLLERR)) != 0;
    char why[64];
    ssize_t n;
    while ((n = ::read(s_.wake[0], why, sizeof why)) > 0) {
      for (ssize_t i = 0; i < n; ++i) {
        events.resized = events.resized || why[i] == 'w';
        events.resumed = events.resumed || why[i] == 'c';
        events.woken = events.woken || why[i] == 'k';
      }
    }
    return events;
  }

  std::size_t Read(std::span<char> into) override {
    for (;;) {
      const ssize_t n = ::read(s_.in_fd, into.data(), into.size());
      if (n < 0 && errno == EINTR) continue;
      return n > 0 ? static_cast<std::size_t>(n) : 0;
    }
  }

  bool Write(std::string_view bytes) override {
    try {
      WriteFrame(s_, std::string(bytes));
      return true;
    } catch (const std::runtime_error&) {
      return false;
    }
  }

  std::size_t Backlog() const override { return 0; }  // every write waits until it is out
  int Columns() const override { return TerminalSize(s_.out_fd).first; }
  int Rows() const override { return TerminalSize(s_.out_fd).second; }
  std::string Type() const override {
    const char* term = std::getenv("TERM");
    return term != nullptr ? term : "";
  }
  bool Cp437() const override { return false; }  // a local terminal shows what its locale says
  void Wake() override { ::kestrel::Wake(s_, 'k'); }

 private:
  const HandlerState& s_;
};

// The terminal as a session's backend: raw mode, the handlers (when it has them), and the
// terminal protocol over the terminal's descriptors, for as long as it lives. Its state is its
// own.
class TerminalBackend final : public SessionBackend {
 public:
  // Whatever fails on the way hands back what was taken: the terminal's mode and the handlers
  // (HandBack), the pipe, the alternate stack, the signal owner, the claim and the lock.
  explicit TerminalBackend(const TerminalOptions& options)
      : claim_(options.in_fd, options.out_fd),
        state_(std::make_unique<HandlerState>()),
        owner_(options.handle_signals ? state_.get() : nullptr),
        stream_(*state_) {
    HandlerState& s = *state_;
    s.in_fd = options.in_fd;
    s.out_fd = options.out_fd;
    s.handling = options.handle_signals;
    s.recording = options.recording;
    if (::tcgetattr(s.in_fd, &s.saved) != 0) {
      throw std::runtime_error(std::string("cannot read the terminal's mode: ") +
                               std::strerror(errno));
    }
    sigemptyset(&s.held);
    if (s.handling) sigprocmask(SIG_SETMASK, nullptr, &s.mask_before);
    try {
      if (::pipe(s.wake) != 0) {
        throw std::runtime_error(std::string("cannot make a pipe: ") + std::strerror(errno));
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
      if (s.handling) {
        alt_stack_.emplace();
        for (int sig : EndingSignals()) Install(s, sig, OnEndingSignal, SA_ONSTACK, true);
        Install(s, SIGTSTP, OnStop, SA_RESTART, true);
        Install(s, SIGWINCH, OnWinch, SA_RESTART, false);
        Install(s, SIGCONT, OnCont, SA_RESTART, false);
      }
      if (::tcsetattr(s.in_fd, TCSADRAIN, &s.raw) != 0) {
        throw std::runtime_error(std::string("cannot put the terminal into raw mode: ") +
                                 std::strerror(errno));
      }
      ProtocolOptions protocol;
      protocol.colours = options.colours.value_or(DetectColourMode());
      protocol.capabilities =
          WithCharset(options.capabilities.value_or(DetectCapabilities()), options.charset);
      protocol.palette = options.palette;
      // The Linux console takes no OSC: it is asked nothing.
      const char* term = std::getenv("TERM");
      protocol.queries = !(term != nullptr && std::strncmp(term, "linux", 5) == 0);
      protocol.mouse = options.mouse;
      protocol.mouse_sgr = options.mouse && options.mouse_sgr.value_or(DetectMouseSgr());
      protocol.reading_cursor = options.reading_cursor;
      protocol.under_screen = UnderScreen();
      // The bytes that hand the terminal back, where the handlers find them.
      protocol.on_hand_back = [&s](std::string_view bytes) {
        const SignalsHeld held(s);
        s.restore_len = std::min(bytes.size(), sizeof s.restore);
        std::memcpy(s.restore, bytes.data(), s.restore_len);
      };
      protocol_.emplace(stream_, std::move(protocol));
    } catch (...) {
      HandBack();
      throw;
    }
  }

  ~TerminalBackend() override { HandBack(); }

  TerminalBackend(const TerminalBackend&) = delete;
  TerminalBackend& operator=(const TerminalBackend&) = delete;

  void Present(const Frame& frame, bool bell) override { protocol_->Present(frame, bell); }
  Input Poll(std::optional<Clock::time_point> until) override { return protocol_->Poll(until); }
  void SetMouseReports(MouseReports reports) override { protocol_->SetMouseReports(reports); }
  void Finish(const Frame& frame, bool program_ended) override {
    protocol_->Finish(frame, program_ended);
  }

 private:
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

  TerminalClaim claim_;
  std::unique_ptr<HandlerState>
      state_;  // where the signal handlers find it, for as long as it lives
  SignalOwner owner_;
  std::optional<AltSignalStack> alt_stack_;  // with the handlers: where the ending ones run
  LocalStream stream_;
  std::optional<TerminalProtocol> protocol_;
};

// The terminal protocol over a stream of its caller's, with what the stream's type says of the
// terminal; the terminal handed back when it goes.
class StreamBackend final : public SessionBackend {
 public:
  StreamBackend(TerminalStream& stream, const LiveRequest& request)
      : stream_(stream), protocol_(stream, Options(stream, request)) {}
  ~StreamBackend() override { protocol_.HandBack(); }
  StreamBackend(const StreamBackend&) = delete;
  StreamBackend& operator=(const StreamBackend&) = delete;

  void Present(const Frame& frame, bool bell) override { protocol_.Present(frame, bell); }
  Input Poll(std::optional<Clock::time_point> until) override { return protocol_.Poll(until); }
  void SetMouseReports(MouseReports reports) override { protocol_.SetMouseReports(reports); }
  void Finish(const Frame& frame, bool program_ended) override {
    protocol_.Finish(frame, program_ended);
  }

 private:
  static ProtocolOptions Options(TerminalStream& stream, const LiveRequest& request) {
    const std::string type = stream.Type();
    const TerminfoEntry entry = ReadTerminfo(type);
    ProtocolOptions options;
    options.capabilities = entry.caps;
    options.capabilities.line_drawing = entry.line_drawing;
    options.capabilities.lines_missing = entry.lines_missing;
    options.capabilities.rep_unicode = options.capabilities.rep;  // no tmux between
    options.capabilities.utf8 = request.charset.value_or(Charset::kUtf8) == Charset::kUtf8;
    options.colours = request.colours.value_or(ColourModeOf(type, "", false));
    options.palette = request.palette;
    options.mouse = request.mouse;
    options.mouse_sgr = entry.mouse != MouseEncoding::kNormal;
    options.reading_cursor = request.reading_cursor;
    if (stream.Cp437()) {
      // A bulletin-board client's terminal: the code page's bytes as they are, the ANSI
      // colours, and no query it would show as text.
      options.capabilities.utf8 = false;
      options.capabilities.cp437 = true;
      options.capabilities.line_drawing = LineDrawing::kNone;
      options.capabilities.rep_unicode = false;
      options.colours = request.colours.value_or(ColourMode::k16);
      options.queries = false;
    }
    return options;
  }

  TerminalStream& stream_;
  TerminalProtocol protocol_;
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

ColourMode ColourModeOf(std::string_view type, std::string_view colorterm, bool no_colour) {
  if (no_colour) return ColourMode::kMono;
  if (colorterm == "truecolor" || colorterm == "24bit") return ColourMode::kDirect;
  // A terminal whose entry gives fewer than 8 colours (or none: vt100) shows none.
  const TerminfoEntry entry = ReadTerminfo(std::string(type));
  if (type == "vt100" || (entry.found && entry.colours < 8)) return ColourMode::kMono;
  if (type.find("256") != std::string_view::npos || entry.colours >= 256) return ColourMode::k256;
  return ColourMode::k16;
}

ColourMode DetectColourMode() {
  const char* no_colour = std::getenv("NO_COLOR");
  const char* colorterm = std::getenv("COLORTERM");
  const char* term = std::getenv("TERM");
  return ColourModeOf(term != nullptr ? term : "", colorterm != nullptr ? colorterm : "",
                      no_colour != nullptr && *no_colour != '\0');
}

TerminalCapabilities DetectCapabilities() {
  const char* term = std::getenv("TERM");
  const TerminfoEntry entry = ReadTerminfo(term != nullptr ? term : "");
  TerminalCapabilities caps = entry.caps;
  caps.utf8 = LocaleIsUtf8();
  caps.line_drawing = entry.line_drawing;
  caps.lines_missing = entry.lines_missing;
  // A terminal that repeats at all repeats any glyph, except tmux (which may be running under
  // any TERM), whose repeat takes only an ASCII character.
  const char* tmux = std::getenv("TMUX");
  caps.rep_unicode = caps.rep && (tmux == nullptr || *tmux == '\0');
  return caps;
}

std::unique_ptr<SessionBackend> kestrel_internal::OpenTerminal(const TerminalOptions& options) {
  return std::make_unique<TerminalBackend>(options);
}

std::unique_ptr<SessionBackend> kestrel_internal::OpenStreamTerminal(TerminalStream& stream,
                                                                     const LiveRequest& request) {
  return std::make_unique<StreamBackend>(stream, request);
}

std::optional<std::string> kestrel_internal::LiveProblem(const LiveRequest& request) {
  if (request.stream != nullptr) return std::nullopt;
  return LiveTerminalProblem(request.in_fd, request.out_fd);
}

std::unique_ptr<SessionBackend> kestrel_internal::OpenLive(const LiveRequest& request) {
  if (request.stream != nullptr) return OpenStreamTerminal(*request.stream, request);
  TerminalOptions options;
  static_cast<LiveRequest&>(options) = request;
  return OpenTerminal(options);
}

}  // namespace kestrel
