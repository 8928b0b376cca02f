// What a live run does with what the terminal sends back: answers to its queries, however late,
// cut up, ended or long, never become keys, and the terminal's palette after the run is the one
// it had before, entry for entry.
#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "demo/demo.h"
#include "kestrel/kestrel.h"
#include "kestrel/term/screen_writer.h"
#include "pseudo_terminal.h"

namespace kestrel::test {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

RunOptions SixteenColoursOn(const Pty& pty) {
  setenv("TERM", "xterm", 1);
  RunOptions options;
  options.mode = RunMode::kLive;
  options.in_fd = options.out_fd = pty.terminal();
  options.colours = ColourMode::k16;
  options.speed = 10;
  options.time_limit = 300;  // 30 s: a key that never comes fails the case rather than hangs
  return options;
}

// The palette of a terminal as the bytes written to it leave it: entries set by OSC 4 (a query,
// "?", sets nothing), reset by OSC 104 (all, or the entries it names). An entry that was never
// set holds "default".
std::map<int, std::string> PaletteAfter(const std::string& out,
                                        std::map<int, std::string> palette) {
  for (std::size_t at = out.find("\x1b]"); at != std::string::npos;
       at = out.find("\x1b]", at + 2)) {
    std::size_t end = out.find_first_of("\a\x1b", at + 2);
    if (end == std::string::npos) break;
    const std::string body = out.substr(at + 2, end - at - 2);
    std::vector<std::string> parts;
    for (std::size_t from = 0;;) {
      const std::size_t semi = body.find(';', from);
      parts.push_back(body.substr(from, semi - from));
      if (semi == std::string::npos) break;
      from = semi + 1;
    }
    if (parts[0] == "4") {
      for (std::size_t k = 1; k + 1 < parts.size(); k += 2) {
        if (parts[k + 1] != "?") palette[std::atoi(parts[k].c_str())] = parts[k + 1];
      }
    } else if (parts[0] == "104") {
      if (parts.size() == 1) {
        for (auto& [entry, colour] : palette) colour = "default";
      }
      for (std::size_t k = 1; k < parts.size(); ++k)
        palette[std::atoi(parts[k].c_str())] = "default";
    }
  }
  return palette;
}

// The terminal's own palette, as a theme may have set it: not its defaults.
std::map<int, std::string> OwnPalette() {
  std::map<int, std::string> palette;
  for (int entry = 0; entry < 16; ++entry) {
    char colour[32];
    std::snprintf(colour, sizeof colour, "rgb:%02x%02x/1234/abcd", entry * 9, entry * 9);
    palette[entry] = colour;
  }
  return palette;
}

// The terminal's answer to the run's queries: an OSC 4 answer for each entry, each ended by end,
// then its attributes.
std::string Answer(const std::string& end) {
  std::string answer;
  for (const auto& [entry, colour] : OwnPalette()) {
    answer += "\x1b]4;" + std::to_string(entry) + ";" + colour + end;
  }
  return answer + "\x1b[?62;22c";
}

// The OSC 4 answers for entries from..to of the terminal's own palette, each ended by ST.
std::string Entries(int from, int to) {
  std::string answer;
  const std::map<int, std::string> own = OwnPalette();
  for (int entry = from; entry <= to; ++entry)
    answer += "\x1b]4;" + std::to_string(entry) + ";" + own.at(entry) + "\x1b\\";
  return answer;
}

struct ReplyCase {
  const char* name;
  std::string bytes;      // what the terminal sends back
  std::size_t piece;      // sent in pieces of this many bytes (0: at once)
  Clock::duration delay;  // after the query
  bool palette_set;       // the run takes the palette: the answer came in time
};

TEST(LiveReplies, AnAnswerHoweverLateCutUpEndedOrLongIsNoKeyAndThePaletteComesBack) {
  const std::string huge = "\x1b]4;1;" + std::string(4 << 20, 'x') + "\x1b\\";
  const std::vector<ReplyCase> cases = {
      {"at once, ended by ST", Answer("\x1b\\"), 0, 0ms, true},
      {"at once, ended by BEL", Answer("\a"), 0, 0ms, true},
      {"ended by a lone ESC, as rxvt-unicode does", Answer("\x1b"), 0, 0ms, true},
      {"in pieces of 7 bytes", Answer("\x1b\\"), 7, 0ms, true},
      {"0.4 s late", Answer("\x1b\\"), 0, 400ms, false},
      {"2 s late", Answer("\a"), 0, 2s, false},
      {"late and ended by a lone ESC at the very end", "\x1b]4;3;rgb:00/00/00\x1b", 0, 400ms,
       false},
      {"never", "", 0, 0ms, false},
      {"4 MB long, late", huge, 4096, 300ms, false},
  };
  for (const ReplyCase& c : cases) {
    SCOPED_TRACE(c.name);
    const Pty pty;
    std::atomic<bool> answered{false};
    std::thread terminal([&] {
      if (pty.WaitFor("\x1b[c")) {  // the last of the queries
        std::this_thread::sleep_for(c.delay);
        const std::size_t piece = c.piece == 0 ? c.bytes.size() : c.piece;
        for (std::size_t at = 0; at < c.bytes.size(); at += piece) {
          pty.Type(c.bytes.substr(at, piece));
          if (c.piece != 0 && c.piece < 100) std::this_thread::sleep_for(3ms);
        }
        std::this_thread::sleep_for(300ms);
        // A key after it all: it comes, and alone (a digit: right after an ESC that ended an
        // answer, a letter would be Alt and that letter).
        pty.Type("5");
      }
      answered = true;
    });
    std::vector<Key> keys;
    const RunResult r = kestrel::Run(SixteenColoursOn(pty), [&] {
      QFILL(1, 1, 25, 80, 'k', 0x1E);
      // A blinking cell wakes the key waits at every blink phase, so that machine time goes on
      // and the run's time limit ends a case whose key never comes, rather than waiting for it.
      QFILL(25, 80, 1, 1, 'b', 0x9E);
      while (!answered || keys.empty()) {
        if (KeyWaiting()) keys.push_back(*ReadKeyCode());
      }
      Pause(2);  // anything still to come comes now
      while (KeyWaiting()) keys.push_back(*ReadKeyCode());
    });
    terminal.join();
    pty.WaitQuiet(50ms);  // the bytes that hand it back read
    EXPECT_EQ(r.status, kExitEnded) << r.message;
    EXPECT_EQ(keys, std::vector<Key>{Key::Char('5')});
    const std::string out = pty.Output();
    EXPECT_EQ(out.find("\x1b]4;0;rgb:00/00/00;1;rgb:aa/00/00") != std::string::npos, c.palette_set);
    EXPECT_EQ(PaletteAfter(out, OwnPalette()), OwnPalette());
  }
}

// In mono the run asks for the terminal's background (OSC 11, before its attributes query): on a
// light one the screen keeps its look, its dark cells in reverse video, and on a dark one, or a
// terminal that does not say, they are plain. Grey on black 'k' is such a dark cell.
TEST(LiveReplies, MonoAsksForTheBackgroundAndOnALightOneKeepsTheScreensLook) {
  struct Case {
    const char* name;
    std::string answer;  // before the attributes
    bool reverse;        // the dark cells in reverse video
  };
  const Case cases[] = {
      {"white", "\x1b]11;rgb:ffff/ffff/ffff\x1b\\", true},
      {"light yellow, ended by BEL", "\x1b]11;rgb:ff/ff/e0\a", true},
      {"black", "\x1b]11;rgb:0000/0000/0000\x1b\\", false},
      {"dark grey", "\x1b]11;rgb:7f7f/7f7f/7f7f\x1b\\", false},  // not over half
      {"no answer", "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Pty pty;
    std::atomic<bool> answered{false};
    std::thread terminal([&] {
      if (pty.WaitFor("\x1b[c")) {
        pty.Type(c.answer + "\x1b[?62;22c");
        std::this_thread::sleep_for(300ms);
        pty.Type("x");
      }
      answered = true;
    });
    RunOptions options = SixteenColoursOn(pty);
    options.colours = ColourMode::kMono;
    const RunResult r = kestrel::Run(options, [&] {
      QFILL(1, 1, 25, 80, 'k', 0x07);
      while (!answered || !KeyWaiting()) {
      }
      (void)ReadKey();
    });
    terminal.join();
    pty.WaitQuiet(50ms);
    EXPECT_EQ(r.status, kExitEnded) << r.message;
    const std::string out = pty.Output();
    const std::size_t query = out.find("\x1b]11;?\x1b\\\x1b[c");
    ASSERT_NE(query, std::string::npos);
    // The style the first 'k' is drawn in: the last SGR before it.
    const std::size_t k = out.find('k', query);
    ASSERT_NE(k, std::string::npos);
    const std::size_t sgr = out.rfind("\x1b[0", k);
    ASSERT_NE(sgr, std::string::npos);
    EXPECT_EQ(out.compare(sgr, 6, "\x1b[0;7m") == 0, c.reverse) << SafeText(out.substr(sgr, 12));
  }
  // In colour the background is not asked for.
  const Pty pty;
  std::thread terminal([&] {
    if (pty.WaitFor("\x1b[c")) pty.Type("\x1b[?62;22c");
    std::this_thread::sleep_for(300ms);
    pty.Type("x");
  });
  const RunResult r = kestrel::Run(SixteenColoursOn(pty), [] {
    while (!KeyWaiting()) {
    }
  });
  terminal.join();
  EXPECT_EQ(r.status, kExitEnded) << r.message;
  EXPECT_EQ(pty.Output().find("\x1b]11;"), std::string::npos);
}

// Answers that come in time, late or partly late, in 16 colours (OSC 4) and in mono (OSC 11),
// and a resize during the wait: what comes in time is taken at the start; what comes late is
// still followed (the entries answered late are put back at the end as the terminal's own, a
// light background answered late keeps the screen's look from then on), and no signal ends the
// wait before its time.
TEST(LiveReplies, LateAndPartlyLateAnswersAreFollowedAndASignalDoesNotEndTheWait) {
  const std::string attributes = "\x1b[?62;22c";
  struct Part {
    Clock::duration after;  // after the query
    std::string bytes;      // sent then; none: a resize (SIGWINCH to the run's thread)
  };
  struct Case {
    const char* name;
    ColourMode mode;
    std::vector<Part> parts;
    bool set;  // 16 colours: the adapter's palette set; mono: the dark cells in reverse video
  };
  const std::string seventh = Entries(7, 7);
  const std::vector<Case> cases = {
      {"16: all in time", ColourMode::k16, {{0ms, Entries(0, 15) + attributes}}, true},
      {"16: all late", ColourMode::k16, {{400ms, Entries(0, 15) + attributes}}, false},
      {"16: half in time, half late",
       ColourMode::k16,
       {{0ms, Entries(0, 7)}, {400ms, Entries(8, 15) + attributes}},
       true},
      {"16: an entry cut, its end late",
       ColourMode::k16,
       {{0ms, Entries(0, 6) + seventh.substr(0, 12)},
        {400ms, seventh.substr(12) + Entries(8, 15) + attributes}},
       true},
      {"16: a resize during the wait",
       ColourMode::k16,
       {{20ms, ""}, {60ms, Entries(0, 15) + attributes}},
       true},
      {"mono: light, in time",
       ColourMode::kMono,
       {{0ms, "\x1b]11;rgb:ffff/ffff/ffff\x1b\\" + attributes}},
       true},
      {"mono: light, late",
       ColourMode::kMono,
       {{300ms, "\x1b]11;rgb:ffff/ffff/ffff\x1b\\" + attributes}},
       true},
      {"mono: light, its end late",
       ColourMode::kMono,
       {{0ms, "\x1b]11;rgb:ff"}, {300ms, "ff/ffff/ffff\x1b\\" + attributes}},
       true},
      {"mono: dark, late",
       ColourMode::kMono,
       {{300ms, "\x1b]11;rgb:0000/0000/0000\x1b\\" + attributes}},
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Pty pty;
    std::atomic<bool> answered{false};
    const pthread_t run_thread = pthread_self();
    std::thread terminal([&] {
      if (pty.WaitFor("\x1b[c")) {  // the last of the queries
        const Clock::time_point asked = Clock::now();
        for (const Part& part : c.parts) {
          std::this_thread::sleep_until(asked + part.after);
          if (part.bytes.empty()) {
            pthread_kill(run_thread, SIGWINCH);
          } else {
            pty.Type(part.bytes);
          }
        }
        std::this_thread::sleep_for(300ms);
        pty.Type("5");
      }
      answered = true;
    });
    RunOptions options = SixteenColoursOn(pty);
    options.colours = c.mode;
    std::vector<Key> keys;
    const RunResult r = kestrel::Run(options, [&] {
      QFILL(1, 1, 25, 80, 'k', 0x07);
      // A blinking cell wakes the key waits at every blink phase: the screen is drawn afresh
      // after what the late answers changed, and the time limit ends a case that hangs.
      QFILL(25, 80, 1, 1, 'b', 0x9E);
      while (!answered || keys.empty()) {
        if (KeyWaiting()) keys.push_back(*ReadKeyCode());
      }
      Pause(2);  // the blink's redraw comes
    });
    terminal.join();
    pty.WaitQuiet(50ms);
    EXPECT_EQ(r.status, kExitEnded) << r.message;
    EXPECT_EQ(keys, std::vector<Key>{Key::Char('5')});
    const std::string out = pty.Output();
    if (c.mode == ColourMode::k16) {
      EXPECT_EQ(out.find("\x1b]4;0;rgb:00/00/00;1;rgb:aa/00/00") != std::string::npos, c.set);
      EXPECT_EQ(PaletteAfter(out, OwnPalette()), OwnPalette());
    } else {
      // The style the last 'k' is drawn in: the last SGR before it.
      const std::size_t k = out.rfind('k');
      ASSERT_NE(k, std::string::npos);
      const std::size_t sgr = out.rfind("\x1b[0", k);
      ASSERT_NE(sgr, std::string::npos);
      EXPECT_EQ(out.compare(sgr, 6, "\x1b[0;7m") == 0, c.set) << SafeText(out.substr(sgr, 12));
    }
  }
}

// A terminal on a slow link: its answers to the run's queries come late, a byte a write 2 ms
// apart, and it may take in what the program writes slowly too. The demo's tour runs on, and at
// its main menu, with no key typed, it waits: no byte of the answers became a key (an Escape
// would end it, a digit move the bar). Then an Escape typed ends it.
TEST(LiveReplies, TheDemoOnASlowTerminalWaitsAtItsMainMenuForAKey) {
  struct Case {
    const char* name;
    Clock::duration delay;  // the answers' first byte after the query
    ReadPace pace;          // how the terminal reads what the program writes
  };
  const Case cases[] = {
      {"0.3 s late", 300ms, {}},
      {"1 s late", 1s, {}},
      {"3 s late", 3s, {}},
      {"0.3 s late, the output read 1 KB each 20 ms", 300ms, {1024, 20ms}},
      {"1 s late, the output read 1 KB each 20 ms", 1s, {1024, 20ms}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Pty pty(84, 27, c.pace);
    std::thread terminal([&] {
      if (!pty.WaitFor("\x1b[c")) return;
      std::this_thread::sleep_for(c.delay);
      pty.Send(Answer("\x1b\\"), 2ms);
      pty.WaitSent();
    });
    Machine machine;
    std::mutex mutex;
    std::condition_variable changed;
    std::optional<ScreenCells> menu;  // the main menu as the program first waited at it
    ScreenCells shown{};              // the last frame presented
    bool ended = false;
    // The demo's first key wait is at its main menu.
    const HookHandle at_menu = machine.on_key_wait.Add([&] {
      const std::lock_guard lock(mutex);
      if (!menu) menu = machine.Page();
      changed.notify_all();
    });
    RunOptions options = SixteenColoursOn(pty);
    options.machine = &machine;
    options.speed = 40;
    options.on_frame = [&](const Frame& frame, double) {
      const std::lock_guard lock(mutex);
      shown = frame.cells;
    };
    RunResult r;
    std::thread run([&] {
      r = kestrel::Run(options, demo::RunDemo);
      const std::lock_guard lock(mutex);
      ended = true;
      changed.notify_all();
    });
    terminal.join();
    {
      std::unique_lock lock(mutex);
      changed.wait(lock, [&] { return menu.has_value() || ended; });
    }
    // Every byte of the answers read by the program, and time for an ESC among them to settle
    // as it would (the parser's own tests hold the times exactly).
    while (pty.Unread() > 0) std::this_thread::sleep_for(5ms);
    std::this_thread::sleep_for(500ms);
    {
      const std::lock_guard lock(mutex);
      EXPECT_FALSE(ended) << "the demo ended by itself: " << r.message;
      EXPECT_TRUE(menu.has_value() && shown == *menu) << "the main menu changed by itself";
    }
    pty.Type("\x1b");
    {
      // Should Escape not leave it, Exit (the last item, Up from the first) does.
      std::unique_lock lock(mutex);
      if (!changed.wait_for(lock, 30s, [&] { return ended; })) {
        ADD_FAILURE() << "Escape did not end the demo";
        pty.Type("\x1b[A\r");
      }
    }
    run.join();
    EXPECT_EQ(r.status, kExitEnded) << r.message;
  }
}

}  // namespace
}  // namespace kestrel::test
