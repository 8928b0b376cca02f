// A terminal smaller than 80x25: the view of the screen that follows the program's work, its
// edge marks, the mouse through it, its settling, and the demo usable in it at every key wait.
#include "kestrel/term/detail/screen_view.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "demo/demo.h"
#include "kestrel/kestrel.h"
#include "kestrel/term/detail/mouse_cells.h"
#include "pseudo_terminal.h"
#include "terminal_check.h"

namespace kestrel::test {
namespace {

using kestrel_internal::MouseOnScreen;

// The arrow a view's edge shows where more of the screen lies beyond it, at terminal cell
// (row, col) (1-based), or 0: up and down at the top and bottom of the last column, left and
// right at the ends of the middle row.
std::uint8_t MarkAt(const Layout& l, int row, int col) {
  const int mid_row = l.rows / 2 + 1;
  if (row == 1 && col == l.cols && l.view_row > 0) return 24;
  if (row == l.rows && col == l.cols && l.view_row + l.rows < 25) return 25;
  if (col == l.cols && row == mid_row && l.view_col + l.cols < 80) return 26;
  if (col == 1 && row == mid_row && l.view_col > 0) return 27;
  return 0;
}

// The terminal shows the view of frame that the layout says: every cell the screen's under it
// (at view_row, view_col), but the marks, each an arrow in black on light grey.
void ExpectView(const VtermView& term, const Layout& l, ColourMode mode, const Frame& frame) {
  ASSERT_TRUE(l.view);
  ASSERT_GE(l.view_row, 0);
  ASSERT_GE(l.view_col, 0);
  ASSERT_LE(l.view_row + l.rows, 25);
  ASSERT_LE(l.view_col + l.cols, 80);
  for (int r = 1; r <= l.rows; ++r) {
    for (int c = 1; c <= l.cols; ++c) {
      const std::uint8_t arrow = MarkAt(l, r, c);
      const std::uint16_t want = arrow != 0 ? static_cast<std::uint16_t>(0x7000 | arrow)
                                            : frame.cells[static_cast<std::size_t>(
                                                  (r - 1 + l.view_row) * 80 + c - 1 + l.view_col)];
      const std::string m = Mismatch(term.Cell(r, c), want, frame, mode);
      ASSERT_EQ(m, "") << ModeName(mode) << " terminal cell " << r << "," << c << " view at "
                       << l.view_row << "," << l.view_col;
    }
  }
  ASSERT_EQ(term.scrolled_lines, 0);
}

// The menu's bar in a screen: the run of exactly 38 cells in black on light grey that a menu
// window of the demo highlights its item with (row, first column, 0-based), if there is one.
std::optional<std::pair<int, int>> BarOf(const ScreenCells& cells) {
  for (int r = 0; r < 25; ++r) {
    int run = 0;
    for (int c = 0; c <= 80; ++c) {
      const bool bar = c < 80 && (cells[static_cast<std::size_t>(r * 80 + c)] >> 8) == 0x70;
      if (bar) {
        ++run;
        continue;
      }
      if (run == 38) return std::pair{r, c - 38};
      run = 0;
    }
  }
  return std::nullopt;
}

// Where a row of text starts in a screen (0-based row and column), if it is there.
std::optional<std::pair<int, int>> Find(const ScreenCells& cells, std::string_view text) {
  for (int r = 0; r < 25; ++r) {
    std::string row;
    for (int c = 0; c < 80; ++c)
      row += static_cast<char>(cells[static_cast<std::size_t>(r * 80 + c)]);
    if (const std::size_t at = row.find(text); at != std::string::npos)
      return std::pair{r, static_cast<int>(at)};
  }
  return std::nullopt;
}

struct Size {
  int cols, rows;
};

// The demo headless, every frame fed to a writer of that size and to libvterm, and at each key
// wait the frame of that moment as well: there the terminal shows its view of the screen, and
// what the person has to act on is in it (the bar of a menu, else the prompt of the window).
void DemoInView(Size size, const TerminalCapabilities& caps, std::string_view keys,
                ColourMode mode = ColourMode::kDirect) {
  SCOPED_TRACE(std::to_string(size.cols) + "x" + std::to_string(size.rows) + " " + ModeName(mode));
  Machine machine;
  ScreenWriter writer(mode, size.cols, size.rows, caps);
  VtermView term(size.cols, size.rows);
  int waits = 0, bars = 0, prompts = 0, moves = 0;
  std::pair<int, int> at{0, 0};
  Frame last;  // the frame shown last, brought up to each key wait
  RunOptions options;
  options.machine = &machine;
  options.keys = ParseKeyScript(keys);
  options.keep_snapshots = false;
  const auto show = [&](const Frame& frame) {
    term.Feed(writer.Render(frame));
    const std::pair<int, int> now{writer.layout().view_row, writer.layout().view_col};
    moves += now != at;
    at = now;
  };
  options.on_frame = [&](const Frame& frame, double) {
    last = frame;
    show(last);
  };
  options.on_snapshot = [&](const Snapshot& s) {
    if (s.event != SnapshotEvent::kKey) return;
    ++waits;
    // A key wait lasts frames: the view has settled on the work by the time a person acts.
    last.Update(machine);
    const Frame& frame = last;
    for (int i = 0; i <= kestrel_internal::ScreenView::kSettleFrames; ++i) show(frame);
    const Layout& l = writer.layout();
    ExpectView(term, l, writer.mode(), frame);
    const auto in_view = [&](int row, int col, int width) {
      // Its row, and as much of it as the view's width holds.
      const int overlap = std::min(col + width, l.view_col + l.cols) - std::max(col, l.view_col);
      return row >= l.view_row && row < l.view_row + l.rows && overlap >= std::min(width, l.cols);
    };
    if (const auto bar = BarOf(s.cells)) {
      ++bars;
      EXPECT_TRUE(in_view(bar->first, bar->second, 38))
          << "key wait " << waits << ": the bar at " << bar->first << "," << bar->second
          << ", the view at " << l.view_row << "," << l.view_col;
    } else if (const auto prompt = Find(s.cells, "Press ")) {
      ++prompts;
      EXPECT_TRUE(in_view(prompt->first, prompt->second, 6))
          << "key wait " << waits << ": the prompt at " << prompt->first << "," << prompt->second
          << ", the view at " << l.view_row << "," << l.view_col;
    }
  };
  const RunResult r = kestrel::Run(options, demo::RunDemo);
  EXPECT_EQ(r.status, kExitEnded) << r.message;
  EXPECT_GT(bars, 5);
  EXPECT_GT(prompts, 0);
  EXPECT_EQ(bars + prompts, waits);  // every key wait has the one or the other
  EXPECT_GT(moves, 0);               // the view did follow
}

TEST(ScreenView, TheDemoHasItsMenuBarInViewAtEveryKeyWait) {
  // The tour with both menus, each selection window, and out.
  const std::string_view keys = "up up enter enter x esc enter up esc down enter x esc esc";
  TerminalCapabilities erase;
  erase.ech = erase.el = erase.ed = erase.rep = erase.bce = erase.wrap = true;
  for (const Size size : {Size{80, 24}, Size{60, 20}, Size{20, 5}}) {
    DemoInView(size, {}, keys);
    DemoInView(size, erase, keys);
  }
  DemoInView({60, 20}, erase, keys, ColourMode::kMono);
  DemoInView({60, 20}, erase, keys, ColourMode::k16);
}

TEST(ScreenView, TheMouseMapsThroughTheView) {
  // A writer whose view the program's writes have moved: a click on a terminal cell is the
  // screen's cell that the terminal shows there.
  ScreenWriter writer(ColourMode::kDirect, 60, 20);
  VtermView term(60, 20);
  // Each cell's glyph tells its place (give or take 90 cells).
  Machine machine;
  Frame frame;
  {
    MachineScope scope(machine);
    QFILL(1, 1, 25, 80, 'a', 0x17);
    for (int r = 1; r <= 25; ++r) {
      for (int c = 1; c <= 80; ++c) {
        const char text[2] = {static_cast<char>(33 + (r * 80 + c) % 90), 0};
        QPRINT(static_cast<std::int16_t>(r), static_cast<std::int16_t>(c), text, 0x17);
      }
    }
    frame.Update(machine);
    term.Feed(writer.Render(frame));
    QPRINT(24, 70, "here", 0x1E);  // out of the view: it moves there once it has settled
    frame.Update(machine);
    for (int i = 0; i <= kestrel_internal::ScreenView::kSettleFrames; ++i)
      term.Feed(writer.Render(frame));
  }
  const Layout& l = writer.layout();
  ASSERT_TRUE(l.view);
  ASSERT_GT(l.view_row, 0);
  ASSERT_GT(l.view_col, 0);
  for (const auto& [row, col] :
       std::vector<std::pair<int, int>>{{1, 1}, {2, 59}, {20, 60}, {11, 31}, {7, 2}}) {
    MouseReport press;
    press.action = MouseAction::kPress;
    press.row = row;
    press.column = col;
    const auto in = MouseOnScreen(press, l);
    ASSERT_TRUE(in.has_value()) << row << "," << col;
    EXPECT_EQ(in->row, row + l.view_row);
    EXPECT_EQ(in->col, col + l.view_col);
    if (MarkAt(l, row, col) == 0) {
      const auto cell = machine.CellAt(in->row, in->col);
      EXPECT_EQ(term.Cell(row, col).chars[0], static_cast<char32_t>(cell & 0xFF))
          << row << "," << col;
    }
  }
  // A screen reader's cursor goes to a screen cell through the view too, and nowhere off it.
  for (const auto& [row, col] : std::vector<std::pair<int, int>>{{1, 1}, {20, 60}, {11, 31}}) {
    term.Feed(writer.CursorTo(row + l.view_row, col + l.view_col));
    EXPECT_EQ(term.Cursor().row, row - 1);
    EXPECT_EQ(term.Cursor().col, col - 1);
  }
  EXPECT_EQ(writer.CursorTo(l.view_row, 1 + l.view_col), "");  // the row above the view
  // A press off the terminal goes nowhere; a release there comes up on the screen's nearest
  // cell inside the view's edge.
  MouseReport off;
  off.action = MouseAction::kPress;
  off.row = 21;
  off.column = 61;
  EXPECT_FALSE(MouseOnScreen(off, l).has_value());
  off.action = MouseAction::kRelease;
  off.row = 30;
  off.column = 90;
  const auto up = MouseOnScreen(off, l);
  ASSERT_TRUE(up.has_value());
  EXPECT_EQ(up->row, 25);
  EXPECT_EQ(up->col, 80);
  // Below 20x5 there is no screen to click on.
  EXPECT_FALSE(MouseOnScreen(off, Layout::For(19, 5)).has_value());
}

TEST(ScreenView, ItMovesOnlyWhenTheWorkLeavesItByAJumpAndNeverBackAndForth) {
  Machine machine;
  MachineScope scope(machine);
  ScreenWriter writer(ColourMode::kDirect, 40, 10);
  VtermView term(40, 10);
  std::vector<std::pair<int, int>> views;
  Frame f;
  const auto frame = [&] {
    f.Update(machine);
    term.Feed(writer.Render(f));
    ExpectView(term, writer.layout(), writer.mode(), f);
    views.emplace_back(writer.layout().view_row, writer.layout().view_col);
  };
  QPRINT(1, 1, "start", 0x17);
  frame();
  EXPECT_EQ(views.back(), (std::pair{0, 0}));
  // Work inside the view, up to its last cell, keeps it where it is.
  QPRINT(10, 40, "x", 0x17);
  frame();
  QPRINT(5, 20, "y", 0x17);
  frame();
  EXPECT_EQ(views.back(), (std::pair{0, 0}));
  // Work one cell beyond its right edge: a jump that puts it well inside, not at the edge.
  QPRINT(5, 41, "z", 0x1E);
  frame();
  const auto [row, col] = views.back();
  EXPECT_EQ(row, 0);
  EXPECT_GE(41 - 1 - col, 10);         // at least a quarter of the view from its left edge
  EXPECT_GE(col + 40 - (41 - 1), 10);  // and from its right
  // Two places written by turns, far apart, frame after frame: the view moves to one and stays
  // there some frames before it may go to the other; never there and back within two frames.
  for (int i = 0; i < 24; ++i) {
    if (i % 2 == 0) {
      QPRINT(1, 1, "top left", static_cast<std::int16_t>(0x10 + i % 16));
    } else {
      QPRINT(25, 72, "bottom", static_cast<std::int16_t>(0x10 + i % 16));
    }
    frame();
  }
  for (std::size_t i = 2; i < views.size(); ++i) {
    const bool moved = views[i] != views[i - 1];
    EXPECT_FALSE(moved && views[i] == views[i - 2]) << "back and forth at frame " << i;
    if (i >= 3) {
      EXPECT_FALSE(moved && views[i - 1] != views[i - 2]) << "two moves at " << i;
    }
  }
  // A pointer that moved on the terminal holds it where it is for that frame's writes.
  for (int i = 0; i <= kestrel_internal::ScreenView::kSettleFrames; ++i) frame();
  const auto held = views.back();
  writer.PointerMoved();
  QPRINT(held.first == 0 ? 25 : 1, held.second == 0 ? 80 : 1, "!", 0x4F);
  frame();
  EXPECT_EQ(views.back(), held);
  // A frame that writes nothing new leaves it, and the marks, as they are.
  f.Update(machine);
  const std::string again = writer.Render(f);
  EXPECT_EQ(again, "");
}

TEST(ScreenView, ALiveTerminalOf80x24ShowsTheBottomRowAndDoesNotHoldTheMachine) {
  setenv("TERM", "xterm-256color", 1);
  Pty pty(80, 24);
  RunOptions options;
  options.mode = RunMode::kLive;
  options.in_fd = options.out_fd = pty.terminal();
  bool shown = false;
  std::thread typist([&] {
    shown = pty.WaitFor("bottom line", std::chrono::seconds(10));
    pty.Type("q");  // either way, so that the run ends
  });
  MachineTime waited = 0;
  const RunResult r = kestrel::Run(options, [&] {
    QFILL(1, 1, 25, 80, '.', 0x17);
    QPRINT(25, 30, "bottom line", 0x1E);
    const MachineTime t0 = ActiveMachine().Now();
    while (!KeyWaiting()) {
    }
    waited = ActiveMachine().Now() - t0;
    ReadKey();
  });
  typist.join();
  ASSERT_EQ(r.status, kExitEnded) << r.message;
  EXPECT_TRUE(shown);    // the last row, written last, is in the view of 24 rows
  EXPECT_GT(waited, 0);  // the machine ran on while the key was awaited
  EXPECT_EQ(pty.Output().find("needs a terminal"), std::string::npos);
}

}  // namespace
}  // namespace kestrel::test
