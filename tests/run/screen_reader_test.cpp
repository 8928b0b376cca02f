// The cursor for a screen reader in a live run, read back through libvterm: shown, on the first
// letter of the menu's highlighted item as the bar moves, after the last text of the window that
// has the focus; and without the option never shown before the terminal is handed back, the
// screen the same either way.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "demo/demo.h"
#include "kestrel/kestrel.h"
#include "pseudo_terminal.h"
#include "vterm_view.h"

namespace kestrel::test {
namespace {

RunOptions LiveOn(const Pty& pty, bool screen_reader) {
  setenv("TERM", "xterm-256color", 1);
  unsetenv("TMUX");
  RunOptions options;
  options.mode = RunMode::kLive;
  options.in_fd = options.out_fd = pty.terminal();
  options.speed = 20;
  options.time_limit = 600;  // 30 s: a state that never comes fails the case rather than hangs
  options.screen_reader = screen_reader;
  options.colours = ColourMode::k256;
  return options;
}

// The pty's output as a terminal shows it, brought up to date on demand.
class Follower {
 public:
  explicit Follower(const Pty& pty) : pty_(pty), view_(84, 27) {}
  VtermView& Update() {
    const std::string out = pty_.Output();
    view_.Feed(std::string_view(out).substr(fed_));
    fed_ = out.size();
    return view_;
  }
  // The text of the terminal's row (0-based) from column from for count cells.
  std::string Text(int row, int from, int count) {
    std::string text;
    for (int col = from; col < from + count && col < view_.cols(); ++col) {
      if (col < 0) continue;
      const VTermScreenCell cell = view_.Cell(row + 1, col + 1);
      text += cell.chars[0] == 0 ? ' ' : static_cast<char>(cell.chars[0]);
    }
    return text;
  }
  // Waits until the shown cursor has text at it (at_cursor) or just before it; true when it
  // does within ten seconds.
  bool WaitForCursor(const std::string& text, bool at_cursor) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < until) {
      const VtermView& view = Update();
      const VTermPos at = view.Cursor();
      const int size = static_cast<int>(text.size());
      const std::string seen = Text(at.row, at_cursor ? at.col : at.col - size, size);
      if (view.cursor_visible && seen == text) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    last_ = Text(view_.Cursor().row, 0, 84) + " at column " + std::to_string(view_.Cursor().col) +
            (view_.cursor_visible ? "" : ", hidden");
    return false;
  }
  const std::string& last() const { return last_; }

 private:
  const Pty& pty_;
  VtermView view_;
  std::size_t fed_ = 0;
  std::string last_;
};

TEST(ScreenReader, TheCursorStandsOnTheHighlightedItemOrAfterTheWindowsLastText) {
  struct Step {
    const char* keys;  // typed once the step before was seen
    std::string text;  // at the cursor, or just before it
    bool at_cursor;
  };
  const Step steps[] = {
      {"", "Pop Screen 1", true},
      {"\x1b[B", "Pop Screen 2", true},
      {"\x1b[B", "Pop Screen 3", true},
      {"\x1b[A", "Pop Screen 2", true},
      {"\r", "Press enter to return to main menu...", false},
      {" ", "Pop Screen 2", true},
      {"\x1b", "your programs....", false},  // the closing message, for its pause
  };
  const Pty pty;
  std::vector<std::string> missed;
  std::thread reader([&] {
    Follower follower(pty);
    for (const Step& s : steps) {
      pty.Type(s.keys);
      if (!follower.WaitForCursor(s.text, s.at_cursor)) {
        missed.push_back(s.text + ": " + follower.last());
        // Out of the selection window, out of the menu: the run ends.
        for (int i = 0; i < 3; ++i) {
          pty.Type("\x1b");
          std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return;
      }
    }
  });
  const RunResult r = kestrel::Run(LiveOn(pty, true), demo::MainMenuDemo);
  reader.join();
  EXPECT_EQ(r.status, kExitEnded) << r.message;
  EXPECT_EQ(missed, std::vector<std::string>{});
}

TEST(ScreenReader, WithoutItTheCursorStaysHiddenAndTheScreenIsTheSame) {
  std::string screens[2];
  for (const bool screen_reader : {false, true}) {
    const Pty pty;
    std::thread typist([&] {
      if (pty.WaitFor("Exit")) pty.Type("\x1b[B\x1b");
    });
    const RunResult r = kestrel::Run(LiveOn(pty, screen_reader), demo::MainMenuDemo);
    typist.join();
    EXPECT_EQ(r.status, kExitEnded) << r.message;
    pty.WaitQuiet(std::chrono::milliseconds(50));
    const std::string out = pty.Output();
    // The cursor is shown by the bytes that hand the terminal back, and only there.
    const std::size_t shown = out.find("\x1b[?25h");
    const std::size_t handed_back = out.rfind("\x1b[?25h");
    if (screen_reader) {
      EXPECT_LT(shown, handed_back);
    } else {
      EXPECT_EQ(shown, handed_back);
    }
    VtermView view(84, 27);
    view.Feed(out);
    for (int row = 1; row <= 27; ++row) {
      for (int col = 1; col <= 84; ++col) {
        // What each cell shows: its glyph (a blank written or none) and its background.
        const VTermScreenCell cell = view.Cell(row, col);
        screens[screen_reader] += cell.chars[0] == 0 ? ' ' : static_cast<char>(cell.chars[0]);
        screens[screen_reader] += std::to_string(cell.bg.indexed.idx) + ",";
      }
    }
  }
  EXPECT_EQ(screens[0], screens[1]);
}

}  // namespace
}  // namespace kestrel::test
