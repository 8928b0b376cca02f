// Measurements of the live presentation, each printed as one line:
//   kestrel-live-bench pacing        drawing rate of a live run, in cells per second of wall time
//   kestrel-live-bench tour [SPEED]  a live run of the tour to the main menu: wall time against
//                                    the machine time, and the CPU it used
//   kestrel-live-bench bytes         bytes written for the whole tour, ours against ncurses
// The live runs draw into a pseudo-terminal whose other end is drained by a thread.
#define _XOPEN_SOURCE_EXTENDED 1
#include <curses.h>
#include <pty.h>
#include <sys/resource.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <clocale>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#include "kestrel/console.h"
#include "kestrel/cp437.h"
#include "kestrel/demo.h"
#include "kestrel/headless.h"
#include "kestrel/live.h"
#include "kestrel/palette.h"
#include "kestrel/platform.h"
#include "kestrel/screen.h"
#include "kestrel/screen_writer.h"

namespace kestrel {
namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::duration d) {
  return std::chrono::duration<double>(d).count();
}

double CpuSeconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// A pseudo-terminal of 84x27 whose output is read and counted by a thread.
class Pty {
 public:
  Pty() {
    winsize ws{};
    ws.ws_col = 84;
    ws.ws_row = 27;
    if (openpty(&master_, &slave_, nullptr, nullptr, &ws) != 0) std::perror("openpty");
    drain_ = std::thread([this] {
      char buf[65536];
      ssize_t n;
      while ((n = read(master_, buf, sizeof buf)) > 0) bytes_ += static_cast<std::uint64_t>(n);
    });
  }
  ~Pty() {
    close(slave_);
    close(master_);
    drain_.join();
  }
  LiveOptions Options(double speed) const {
    LiveOptions o;
    o.speed = speed;
    o.colours = ColourMode::k256;
    o.in_fd = slave_;
    o.out_fd = slave_;
    return o;
  }
  std::uint64_t bytes() const { return bytes_; }

 private:
  int master_ = -1, slave_ = -1;
  std::thread drain_;
  std::atomic<std::uint64_t> bytes_{0};
};

int Pacing() {
  Machine machine;
  UseMachine(&machine);
  Pty pty;
  constexpr int kFills = 12;
  Clock::duration took{};
  RunLive(machine, pty.Options(1.0), [&] {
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
  // The machine time at which the headless run first waits for a key.
  MachineTime headless_menu = 0;
  {
    Machine machine;
    UseMachine(&machine);
    machine.on_key_wait = [&] {
      headless_menu = machine.Now();
      throw KeyScriptEnded{};
    };
    try {
      RunDemo();
    } catch (const KeyScriptEnded&) {
    }
  }
  Machine machine;
  UseMachine(&machine);
  Pty pty;
  const auto start = Clock::now();
  const double cpu_start = CpuSeconds();
  Clock::duration to_menu{};
  MachineTime live_menu = 0;
  machine.on_key_wait = [&] {
    if (live_menu == 0) {
      to_menu = Clock::now() - start;
      live_menu = machine.Now();
      machine.PutKey(Key::Char(27));
    }
  };
  RunLive(machine, pty.Options(speed), RunDemo);
  const double wall = Seconds(Clock::now() - start);
  const double cpu = CpuSeconds() - cpu_start;
  const double expected = clock::ToSeconds(headless_menu) / speed;
  std::printf(
      "tour at speed %g: main menu after %.3f s of wall time; headless machine time %.3f s "
      "(%+.3f%%); live machine time %.3f s; CPU %.3f s of %.3f s wall = %.2f%%; %llu bytes\n",
      speed, Seconds(to_menu), expected, (Seconds(to_menu) / expected - 1) * 100,
      clock::ToSeconds(live_menu), cpu, wall, cpu / wall * 100,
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
    endwin();
    delscreen(screen_);
    std::fclose(in_);
  }
  void Show(const Frame& f) {
    for (int r = 0; r < 27; ++r) {
      for (int c = 0; c < 84; ++c) {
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
    }
    refresh();
  }

 private:
  std::FILE* in_;
  SCREEN* screen_ = nullptr;
};

int Bytes() {
  std::setlocale(LC_ALL, "C.UTF-8");
  // ncurses writes to the stream's file descriptor, so a real file it is.
  std::FILE* curses_out = std::tmpfile();
  std::uint64_t ours = 0;
  std::int64_t frames = 0;
  {
    CursesScreen curses(curses_out);
    ScreenWriter writer(ColourMode::k256, 84, 27);
    ours += writer.Begin().size();
    Frame last;
    bool first = true;
    Machine machine;
    UseMachine(&machine);
    HeadlessSession session(machine, {Key::Char(27)});
    machine.on_frame = [&](std::int64_t) {
      const Frame f = Frame::Of(machine);
      ++frames;
      if (!first && f == last) return;  // neither is asked to present an unchanged frame
      first = false;
      last = f;
      ours += writer.Render(f).size();
      curses.Show(f);
    };
    try {
      RunDemo();
    } catch (const ProgramEnd&) {
    }
    ours += writer.End().size();
  }
  std::fflush(curses_out);
  std::fseek(curses_out, 0, SEEK_END);
  const auto size = static_cast<std::size_t>(std::ftell(curses_out));
  std::fclose(curses_out);
  std::printf(
      "bytes over the whole tour (%lld frames, 256 colours, 84x27): ours %llu, ncurses %zu, "
      "ratio %.3f\n",
      static_cast<long long>(frames), static_cast<unsigned long long>(ours), size,
      static_cast<double>(ours) / static_cast<double>(size));
  return 0;
}

}  // namespace
}  // namespace kestrel

int main(int argc, char** argv) {
  const std::string what = argc > 1 ? argv[1] : "";
  if (what == "pacing") return kestrel::Pacing();
  if (what == "tour") return kestrel::Tour(argc > 2 ? std::atof(argv[2]) : 1.0);
  if (what == "bytes") return kestrel::Bytes();
  std::fprintf(stderr, "usage: kestrel-live-bench pacing | tour [SPEED] | bytes\n");
  return 2;
}
