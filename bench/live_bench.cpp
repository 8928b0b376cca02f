// Measurements of the live presentation, each printed as one line:
//   kestrel-live-bench pacing        drawing rate of a live run, in cells per second of wall time
//   kestrel-live-bench tour [SPEED]  a live run of the tour to the main menu: wall time against
//                                    the machine time, and the CPU it used
//   kestrel-live-bench bytes         bytes written for the whole tour and the CPU each frame
//                                    that differs from the one before costs to write: cell by
//                                    cell and with xterm-256color's erase and repeat, in 256 and
//                                    direct colour, against the changed glyphs alone and ncurses
//                                    (handed every cell, and handed only the changed ones)
//   kestrel-live-bench latency       from a key's bytes to the first bytes of the change: Down in
//                                    the main menu, a lone Escape in the second menu
//   kestrel-live-bench idle          CPU and voluntary context switches a second, idle in the
//                                    main menu and in a loop of the mouse alone, at speed 1
//                                    and 20
// The live runs draw into a pseudo-terminal (tests/support) whose other end a thread drains.
#define _XOPEN_SOURCE_EXTENDED 1
#include <curses.h>
#include <sys/resource.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "demo/demo.h"
#include "kestrel/menu/toolkit.h"
#include "kestrel/pc/console.h"
#include "kestrel/pc/cp437.h"
#include "kestrel/pc/platform.h"
#include "kestrel/run/run.h"
#include "kestrel/screen/screen.h"
#include "kestrel/term/palette.h"
#include "kestrel/term/screen_writer.h"
#include "kestrel/tty/terminfo.h"
#include "kestrel/window/window.h"
#include "pseudo_terminal.h"

namespace kestrel {
namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::duration d) {
  return std::chrono::duration<double>(d).count();
}

// CPU time of the calling thread, in seconds.
double ThreadCpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

double CpuSeconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

using test::Pty;

// A live run on the pseudo-terminal at speed, in 256 colours.
RunOptions OptionsFor(const Pty& pty, double speed) {
  RunOptions o;
  o.mode = RunMode::kLive;
  o.speed = speed;
  o.colours = ColourMode::k256;
  o.in_fd = pty.terminal();
  o.out_fd = pty.terminal();
  return o;
}

// Runs program live with options; a failed run is reported and ends the benchmark.
void RunOrExit(const RunOptions& options, const std::function<void()>& program) {
  const RunResult r = Run(options, program);
  if (r.status != kExitEnded) {
    std::fprintf(stderr, "kestrel-live-bench: %s\n", r.message.c_str());
    std::exit(1);
  }
}

int Pacing() {
  Pty pty;
  constexpr int kFills = 12;
  Clock::duration took{};
  RunOrExit(OptionsFor(pty, 1.0), [&] {
    QFILL(1, 1, 1, 1, 32, 7);  // in step with the beam, and the governor with the clock
    const auto start = Clock::now();
    for (int i = 0; i < kFills; ++i) QFILL(1, 1, 25, 80, 'A' + i, 0x17);
    took = Clock::now() - start;
  });
  const double rate = kFills * 2000 / Seconds(took);
  std::printf(
      "pacing: %d cells in %.4f s of wall time = %.1f cells/s (adapter: 11985.1; %+.3f%%)\n",
      kFills * 2000, Seconds(took), rate, (rate / 11985.1 - 1) * 100);
  return 0;
}

int Tour(double speed) {
  // The machine time at which the headless run first waits for a key (where its empty key
  // script ends it).
  MachineTime headless_menu = 0;
  {
    Machine machine;
    const HookHandle hook = machine.on_key_wait.Add([&] { headless_menu = machine.Now(); });
    RunOptions options;
    options.machine = &machine;
    (void)Run(options, demo::RunDemo);
  }
  Machine machine;
  Pty pty;
  const auto start = Clock::now();
  const double cpu_start = CpuSeconds();
  Clock::duration to_menu{};
  MachineTime live_menu = 0;
  const HookHandle hook = machine.on_key_wait.Add([&] {
    if (live_menu == 0) {
      to_menu = Clock::now() - start;
      live_menu = machine.Now();
      machine.PutKey(Key::Char(27));
    }
  });
  RunOptions options = OptionsFor(pty, speed);
  options.machine = &machine;
  RunOrExit(options, demo::RunDemo);
  const double wall = Seconds(Clock::now() - start);
  const double cpu = CpuSeconds() - cpu_start;
  const double expected = timing::ToSeconds(headless_menu) / speed;
  std::printf(
      "tour at speed %g: main menu after %.3f s of wall time; headless machine time %.3f s "
      "(%+.3f%%); live machine time %.3f s; CPU %.3f s of %.3f s wall = %.2f%%; %llu bytes\n",
      speed, Seconds(to_menu), expected, (Seconds(to_menu) / expected - 1) * 100,
      timing::ToSeconds(live_menu), cpu, wall, cpu / wall * 100,
      static_cast<unsigned long long>(pty.bytes()));
  return 0;
}

// ncurses fed the same frames: one colour pair per attribute's colours, the glyphs as Unicode.
class CursesScreen {
 public:
  explicit CursesScreen(std::FILE* out) : in_(std::fopen("/dev/null", "r")) {
    screen_ = newterm("xterm-256color", out, in_);
    set_term(screen_);
    start_color();
    resizeterm(27, 84);
    for (int bg = 0; bg < 16; ++bg) {
      for (int fg = 0; fg < 16; ++fg) {
        init_pair(static_cast<short>(1 + bg * 16 + fg), kXterm256[static_cast<std::size_t>(fg)],
                  kXterm256[static_cast<std::size_t>(bg)]);
      }
    }
  }
  ~CursesScreen() {
    set_term(screen_);
    endwin();
    delscreen(screen_);
    std::fclose(in_);
  }
  // Hands ncurses the cells of f: every one of the 84x27, or those of only (by index r * 84 + c).
  void Show(const Frame& f, const std::vector<int>* only = nullptr) {
    set_term(screen_);
    if (only == nullptr) {
      for (int i = 0; i < 27 * 84; ++i) Put(f, i);
    } else {
      for (const int i : *only) Put(f, i);
    }
    refresh();
  }

  // The cells of the 84x27 whose look differs between last and f, as a program that tracks its
  // own damage knows them.
  static std::vector<int> Changed(const Frame& f, const Frame& last) {
    std::vector<int> cells;
    for (int i = 0; i < 27 * 84; ++i) {
      const int sr = i / 84 - 1, sc = i % 84 - 2;
      bool same = f.border == last.border;
      if (sr >= 0 && sr < 25 && sc >= 0 && sc < 80) {
        const auto at = static_cast<std::size_t>(sr * 80 + sc);
        same = f.cells[at] == last.cells[at] &&
               ((f.cells[at] & 0x8000) == 0 || f.blink_on == last.blink_on);
      }
      if (!same) cells.push_back(i);
    }
    return cells;
  }

 private:
  void Put(const Frame& f, int i) {
    const int r = i / 84, c = i % 84;
    const int sr = r - 1, sc = c - 2;
    int fg = f.border, bg = f.border;
    wchar_t glyph = L' ';
    if (sr >= 0 && sr < 25 && sc >= 0 && sc < 80) {
      const std::uint16_t v = f.cells[static_cast<std::size_t>(sr * 80 + sc)];
      const int attr = v >> 8;
      fg = attr & 15;
      bg = (attr >> 4) & 7;
      std::uint8_t ch = static_cast<std::uint8_t>(v);
      if ((attr & 0x80) && !f.blink_on) ch = 32;
      glyph = static_cast<wchar_t>(ch == 0 ? U' ' : Cp437ToUnicode(ch));
    }
    cchar_t cc{};
    wchar_t text[2] = {glyph, 0};
    setcchar(&cc, text, A_NORMAL, static_cast<short>(1 + bg * 16 + fg), nullptr);
    mvadd_wch(r, c, &cc);
  }

  std::FILE* in_;
  SCREEN* screen_ = nullptr;
};

// One way of writing the tour: colours, and what the terminal offers.
struct Encoding {
  const char* name;
  ColourMode mode;
  TerminalCapabilities caps;
};

int Bytes() {
  std::setlocale(LC_ALL, "C.UTF-8");
  TerminalCapabilities xterm = ReadTerminfo("xterm-256color").caps;
  xterm.rep_unicode = true;  // xterm itself repeats any glyph
  if (!xterm.ech || !xterm.el || !xterm.rep || !xterm.bce) {
    std::fprintf(
        stderr,
        "kestrel-live-bench: the xterm-256color terminfo entry lacks ech, el, rep or bce\n");
    return 1;
  }
  const Encoding encodings[] = {
      {"256 colours, cell by cell (as recorded)", ColourMode::k256, {}},
      {"256 colours, xterm-256color's erase and repeat", ColourMode::k256, xterm},
      {"direct colour, cell by cell (as recorded)", ColourMode::kDirect, {}},
      {"direct colour, xterm-256color's erase and repeat", ColourMode::kDirect, xterm},
  };
  constexpr std::size_t kEncodings = std::size(encodings);
  // ncurses writes to the stream's file descriptor, so a real file it is.
  // ncurses handed every cell, and handed only the changed ones.
  std::FILE* curses_out[2] = {std::tmpfile(), std::tmpfile()};
  std::uint64_t bytes[kEncodings] = {};
  double cpu[kEncodings] = {};
  double curses_cpu[2] = {};
  std::uint64_t glyphs = 0;
  std::int64_t frames = 0, presented = 0;
  {
    CursesScreen curses_every(curses_out[0]), curses_changed(curses_out[1]);
    std::vector<ScreenWriter> writers;
    for (const Encoding& e : encodings) writers.emplace_back(e.mode, 84, 27, e.caps);
    for (std::size_t i = 0; i < kEncodings; ++i) bytes[i] += writers[i].Begin().size();
    Frame last;
    bool first = true;
    RunOptions options;
    options.keys = {Key::Char(27)};
    options.on_frame = [&](const Frame& f, double) {
      ++frames;
      if (!first && f == last) return;  // no one is asked to present an unchanged frame
      const std::vector<int> changed = CursesScreen::Changed(f, first ? Frame{} : last);
      first = false;
      last = f;
      ++presented;
      for (std::size_t i = 0; i < kEncodings; ++i) {
        const double t0 = ThreadCpuSeconds();
        bytes[i] += writers[i].Render(f).size();
        cpu[i] += ThreadCpuSeconds() - t0;
      }
      double t0 = ThreadCpuSeconds();
      curses_every.Show(f);
      curses_cpu[0] += ThreadCpuSeconds() - t0;
      t0 = ThreadCpuSeconds();
      curses_changed.Show(f, &changed);
      curses_cpu[1] += ThreadCpuSeconds() - t0;
    };
    RunOrExit(options, demo::RunDemo);
    for (std::size_t i = 0; i < kEncodings; ++i) bytes[i] += writers[i].End().size();
    glyphs = writers[0].changed_glyph_bytes();
  }
  double curses_bytes[2] = {};
  for (int i = 0; i < 2; ++i) {
    std::fflush(curses_out[i]);
    std::fseek(curses_out[i], 0, SEEK_END);
    curses_bytes[i] = static_cast<double>(std::ftell(curses_out[i]));
    std::fclose(curses_out[i]);
  }
  const auto per_frame = [&](double seconds) {
    return seconds * 1e6 / static_cast<double>(presented);
  };
  std::printf(
      "bytes over the whole tour (%lld frames, %lld presented, 84x27), and CPU per presented "
      "frame:\n",
      static_cast<long long>(frames), static_cast<long long>(presented));
  for (std::size_t i = 0; i < kEncodings; ++i) {
    const auto b = static_cast<double>(bytes[i]);
    std::printf("  %-52s %8llu  %.3fx cell by cell, %.3fx the changed glyphs, %5.1f us/frame\n",
                encodings[i].name, static_cast<unsigned long long>(bytes[i]),
                b / static_cast<double>(bytes[i & ~std::size_t{1}]),
                b / static_cast<double>(glyphs), per_frame(cpu[i]));
  }
  std::printf("  %-52s %8llu\n", "the changed glyphs alone (UTF-8)",
              static_cast<unsigned long long>(glyphs));
  std::printf("  %-52s %8.0f  (ours in 256 colours, cell by cell: %.3fx), %5.1f us/frame\n",
              "ncurses 6, handed every cell, 256 colours", curses_bytes[0],
              static_cast<double>(bytes[0]) / curses_bytes[0], per_frame(curses_cpu[0]));
  std::printf("  %-52s %8.0f  (ours with erase and repeat: %.2fx the CPU), %5.1f us/frame\n",
              "ncurses 6, handed only the changed cells", curses_bytes[1], cpu[1] / curses_cpu[1],
              per_frame(curses_cpu[1]));
  return 0;
}

}  // namespace
}  // namespace kestrel

namespace kestrel {
namespace {

// Median, 95th percentile and maximum of samples in milliseconds.
void PrintSpread(const char* what, std::vector<double> ms) {
  std::sort(ms.begin(), ms.end());
  if (ms.empty()) {
    std::printf("%s: no samples\n", what);
    return;
  }
  const auto at = [&](double q) {
    return ms[std::min(ms.size() - 1,
                       static_cast<std::size_t>(q * static_cast<double>(ms.size())))];
  };
  std::printf("%s: %zu keys, median %.1f ms, 95th percentile %.1f ms, max %.1f ms\n", what,
              ms.size(), at(0.5), at(0.95), ms.back());
  if (std::getenv("KESTREL_BENCH_SAMPLES")) {
    for (double v : ms) std::printf("%.1f ", v);
    std::printf("\n");
  }
}

// The main menu on its blue background, without the tour before it.
void MenuOnly() {
  ResetToolkit();
  demo::StartUp();
  demo::MainMenuDemo();
}

int Latency() {
  Pty pty;
  std::vector<double> down, escape;
  std::thread person([&] {
    std::mt19937 rng(7);
    const auto settle = [&] {
      pty.WaitQuiet(std::chrono::milliseconds(60));
      std::this_thread::sleep_for(std::chrono::microseconds(rng() % 40'000));
    };
    const auto sample = [&](const std::string& key, std::vector<double>& into) {
      settle();
      const std::uint64_t reads = pty.reads();
      const auto sent = pty.Type(key);
      if (const auto first = pty.NextReadAfter(reads)) {
        into.push_back(std::chrono::duration<double, std::milli>(*first - sent).count());
      }
    };
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    for (int i = 0; i < 60; ++i) sample("\x1b[B", down);  // the bar goes round the five items
    settle();
    pty.Type("\x1b[A\x1b[A");  // back from item 1 to "Second Menu Demo"
    for (int i = 0; i < 60; ++i) {
      settle();
      pty.Type("\r");          // the second menu
      sample("\x1b", escape);  // a lone Escape: back to the main menu
    }
    settle();
    pty.Type("\x1b");  // Escape in the main menu: the closing message, then the end
  });
  RunOrExit(OptionsFor(pty, 1.0), MenuOnly);
  person.join();
  PrintSpread("latency of Down in the main menu", down);
  PrintSpread("latency of a lone Escape in the second menu", escape);
  return 0;
}

double VoluntarySwitches() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_nvcsw);
}

// A program that waits for a click in a loop of the mouse driver's questions alone, as PC
// programs do, over the main menu's screen.
void MouseLoopOnly() {
  ResetToolkit();
  demo::StartUp();
  MouseReset();
  MouseShow();
  MakeWindow(5, 20, 7, 40, fnattr(15, 1), 2, 2, 0);
  PrtCWindow(3, "Click anywhere");
  while (MouseStatus().buttons == 0 && !MouseEventWaiting()) {
  }
  MouseDisable();
}

int Idle() {
  struct Waiting {
    const char* what;
    void (*program)();
    const char* ending;  // what the person types at the end
  };
  const Waiting waits[] = {
      {"in the main menu", MenuOnly, "\x1b"},
      {"in a loop of the mouse alone", MouseLoopOnly, "\x1b[<0;10;5M\x1b[<0;10;5m"},
  };
  for (const Waiting& w : waits) {
    for (const double speed : {1.0, 20.0}) {
      Pty pty;
      double cpu = 0, switches = 0, seconds = 0;
      std::thread person([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));  // the screen is drawn
        pty.WaitQuiet(std::chrono::milliseconds(100));
        const double cpu0 = CpuSeconds(), switches0 = VoluntarySwitches();
        const auto start = Clock::now();
        std::this_thread::sleep_for(std::chrono::seconds(10));
        seconds = Seconds(Clock::now() - start);
        // This thread's own sleep is one switch; the rest are the program's.
        cpu = CpuSeconds() - cpu0;
        switches = VoluntarySwitches() - switches0 - 1;
        pty.Type(w.ending);
      });
      RunOrExit(OptionsFor(pty, speed), w.program);
      person.join();
      std::printf(
          "idle %s at speed %g: CPU %.4f%% (%.3f ms in %.1f s), %.2f "
          "wake-ups a second\n",
          w.what, speed, cpu / seconds * 100, cpu * 1000, seconds, switches / seconds);
    }
  }
  return 0;
}

}  // namespace
}  // namespace kestrel

int main(int argc, char** argv) {
  const std::string what = argc > 1 ? argv[1] : "";
  if (what == "pacing") return kestrel::Pacing();
  if (what == "tour") return kestrel::Tour(argc > 2 ? std::atof(argv[2]) : 1.0);
  if (what == "bytes") return kestrel::Bytes();
  if (what == "latency") return kestrel::Latency();
  if (what == "idle") return kestrel::Idle();
  std::fprintf(stderr,
               "usage: kestrel-live-bench pacing | tour [SPEED] | bytes | latency | idle\n");
  return 2;
}
