// What a live run does with what the terminal sends back: answers to its queries, however late,
// cut up, ended or long, never become keys, and the terminal's palette after the run is the one
// it had before, entry for entry.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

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

}  // namespace
}  // namespace kestrel::test
