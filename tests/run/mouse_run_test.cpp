// The mouse through whole runs: a headless menu chosen by the key script's mouse tokens, the
// text cursor only where the screen is presented, live runs on a pseudo-terminal that click an
// item and hand the terminal back with its mouse reports off however they end, a flood of
// reports, and Escape under GNU screen with the mouse on.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "kestrel/kestrel.h"
#include "pseudo_terminal.h"

namespace kestrel::test {
namespace {

// More looks at the mouse than any loop of these tests needs: a bound that turns a loop whose
// looks never let time pass into a failure rather than a hang.
constexpr int kLooks = 1'000'000;

// A menu of three items in a window at rows 5..9, columns 10..29: item i on row 5 + i (6, 7,
// 8), its bar over columns 11..28. The choice, or -1 when the menu was never left.
std::int16_t MenuOf(bool mouse, bool show_cursor = false) {
  if (mouse) MouseReset();
  if (show_cursor) MouseShow();
  MakeWindow(5, 10, 5, 20, fnattr(15, 1), 1, 0, 0);
  MenuItem[1] = "One";
  MenuItem[2] = "Two";
  MenuItem[3] = "Three";
  MenuCount = 3;
  MenuChoice = 0;
  MakeMenu();
  return MenuChoice;
}

struct MenuCase {
  std::string script;
  bool mouse;
  std::int16_t choice;
};

TEST(MouseRun, AHeadlessMenuAnswersTheScriptsMouseTokens) {
  const MenuCase table[] = {
      {"click:7,15", true, 2},                                   // an item: chosen at once
      {"click:8,11", true, 3},                                   // the bar's first column
      {"click:8,28", true, 3},                                   // and its last
      {"click:8,29 click:8,10 click:5,15 enter", true, 1},       // the frame: nothing
      {"click:9,15 click:20,70 enter", true, 1},                 // below, off the window
      {"click:right:7,15 enter", true, 1},                       // another button: nothing
      {"press:7,15 release:6,15 enter", true, 2},                // released elsewhere
      {"press:6,15 move:7,15 move:8,15 release:8,15", true, 3},  // a drag, chosen at its end
      {"press:20,70 move:7,15 release:20,70 enter", true, 2},    // dragged in from outside
      {"move:7,15 move:8,15 enter", true, 1},                    // hovering: the bar stays
      {"press:7,15 release:20,70 move:8,15 enter", true, 2},     // a release ends the drag
      {"press:right:7,15 move:8,15 enter", true, 1},             // no drag with another button
      {"wheel:down wheel:down enter", true, 3},
      {"wheel:up enter", true, 3},     // wrapping as Up does
      {"down click:6,15", true, 1},    // keys and the mouse together
      {"click:7,15 enter", false, 1},  // the mouse off: the clicks go nowhere
  };

  for (const MenuCase& c : table) {
    RunOptions options;
    options.keys = ParseKeyScript(c.script);
    std::int16_t choice = -1;
    // The cursor shown, as where the terminal sends every motion.
    const RunResult r = kestrel::Run(options, [&] { choice = MenuOf(c.mouse, c.mouse); });
    EXPECT_EQ(r.status, kExitEnded) << c.script << ": " << r.message;
    EXPECT_EQ(choice, c.choice) << c.script;
  }
}

// The PC's way to wait for a click: a loop of the mouse alone. Its looks are waits, so the
// script's steps reach it there as at a key wait, the frames come, and the run ends however the
// script or the time limit says.
TEST(MouseRun, AHeadlessLoopOfTheMouseAloneGetsTheScriptAndEndsByTheTimeLimit) {
  // Each loop gives up after far more looks than 5 s of waits take, so that a loop whose looks
  // never wait fails rather than hangs.
  using Loop = MouseState (*)();  // the place of the click that ended it
  const Loop status_loop = [] {
    for (int i = 0; i < kLooks && MouseStatus().buttons == 0 && !MouseEventWaiting(); ++i) {
    }
    return MouseStatus();
  };
  const Loop queue_loop = [] {
    for (int i = 0; i < kLooks; ++i) {
      const std::optional<MouseEvent> e = ReadMouseEvent();
      if (e && e->action == MouseAction::kRelease) break;
    }
    return MouseStatus();
  };
  const Loop count_loop = [] {
    for (int i = 0; i < kLooks && MouseReleased(MouseButton::kLeft).count == 0; ++i) {
    }
    return MouseStatus();
  };
  struct Case {
    Loop loop;
    std::string script;
    int status;
    int row = 0, col = 0;  // where the click was
  };
  const Case table[] = {
      {status_loop, "click:5,10", kExitEnded, 5, 10},
      {queue_loop, "move:2,2 a b click:7,30", kExitEnded, 7, 30},
      {count_loop, "wait:1 click:25,80", kExitEnded, 25, 80},
      {status_loop, "wait:10", kExitTimeLimit},
      {queue_loop, "", kExitScriptEnded},
  };
  for (const Case& c : table) {
    SCOPED_TRACE(c.script);
    RunOptions options;
    options.keys = ParseKeyScript(c.script);
    options.time_limit = 5;
    MouseState at;
    const RunResult r = kestrel::Run(options, [&] {
      MouseReset();
      at = c.loop();
    });
    EXPECT_EQ(r.status, c.status) << r.message;
    if (c.status != kExitEnded) continue;
    EXPECT_EQ(at.row(), c.row);
    EXPECT_EQ(at.col(), c.col);
  }
}

TEST(MouseRun, WithNoMouseEventARunIsExactlyAsWithoutTheMouse) {
  // The same keys, the mouse on (its cursor shown) or not: the same snapshots at the same
  // machine times, the same frames.
  const auto run = [](bool mouse) {
    RunOptions options;
    options.keys = ParseKeyScript("down wait:0.5 down enter");
    std::vector<Frame> frames;
    options.on_frame = [&](const Frame& f, double) { frames.push_back(f); };
    RunResult r = kestrel::Run(options, [&] { MenuOf(mouse, mouse); });
    return std::make_pair(std::move(r), std::move(frames));
  };
  const auto [without, frames_without] = run(false);
  const auto [with, frames_with] = run(true);
  ASSERT_EQ(with.snapshots.size(), without.snapshots.size());
  for (std::size_t i = 0; i < with.snapshots.size(); ++i) {
    EXPECT_EQ(with.snapshots[i].cells, without.snapshots[i].cells) << i;
    EXPECT_EQ(with.snapshots[i].time_us, without.snapshots[i].time_us) << i;
  }
  EXPECT_TRUE(frames_with == frames_without);
}

TEST(MouseRun, TheCursorIsInThePresentedFramesFromTheFirstEventOnAndNeverInCellMemory) {
  RunOptions options;
  options.keys = ParseKeyScript("move:2,3 wait:0.1 move:2,4 wait:0.1 esc");
  std::vector<Frame> frames;
  options.on_frame = [&](const Frame& f, double) { frames.push_back(f); };
  const RunResult r = kestrel::Run(options, [&] {
    QFILL(1, 1, 25, 80, 'x', 0x1E);
    MenuOf(true, true);
  });
  ASSERT_EQ(r.status, kExitEnded) << r.message;
  const auto cell = [](const Frame& f, int row, int col) {
    return f.cells[static_cast<std::size_t>((row - 1) * 80 + col - 1)];
  };
  // The cursor shows at (2,3), then at (2,4), inverted through the default masks; the cell in
  // memory is as the program wrote it.
  bool at_3 = false, at_4 = false;
  for (const Frame& f : frames) {
    at_3 = at_3 || cell(f, 2, 3) == 0x6178;
    at_4 = at_4 || (cell(f, 2, 4) == 0x6178 && cell(f, 2, 3) == 0x1E78);
  }
  EXPECT_TRUE(at_3);
  EXPECT_TRUE(at_4);
  // Before the first event no frame has it, though the cursor was shown from the start at the
  // middle of the screen, where the first event moves it away from.
  for (const Frame& f : frames) EXPECT_NE(cell(f, 13, 41), 0x6178);
  for (const Snapshot& s : r.snapshots) {
    EXPECT_EQ(s.cells[1 * 80 + 2], 0x1E78);
    EXPECT_EQ(s.cells[1 * 80 + 3], 0x1E78);
  }
}

// --- Live, on a pseudo-terminal of 84 x 27: the screen at column 3, row 2 ---

constexpr std::string_view kReportsOff = "\x1b[?1000l";

// A run's options on pty, with TERM set to term.
RunOptions LiveOn(const Pty& pty, const char* term) {
  setenv("TERM", term, 1);
  unsetenv("TMUX");
  unsetenv("STY");  // not under GNU screen, whatever TERM says
  RunOptions options;
  options.mode = RunMode::kLive;
  options.in_fd = options.out_fd = pty.terminal();
  options.speed = 10;
  options.time_limit = 300;  // 30 s: a report that never comes fails the case rather than hangs
  return options;
}

// A click of the left button on the PC's cell (row, col), in the encoding asked for.
std::string Click(int row, int col, bool sgr) {
  const int x = col + 2, y = row + 1;
  if (sgr) {
    const std::string at = std::to_string(x) + ";" + std::to_string(y);
    return "\x1b[<0;" + at + "M\x1b[<0;" + at + "m";
  }
  const auto b = [](int v) { return static_cast<char>(v + 32); };
  return std::string("\x1b[M") + b(0) + b(x) + b(y) + "\x1b[M" + b(3) + b(x) + b(y);
}

// True when the output turns the reports off after the last time it turned them on.
bool OffAtTheEnd(const std::string& out) {
  const std::size_t on = out.rfind("\x1b[?1000h");
  const std::size_t off = out.rfind(kReportsOff);
  return on != std::string::npos && off != std::string::npos && off > on &&
         out.find("\x1b[?1003l", on) != std::string::npos;
}

enum class Ending { kReturn, kEndProgram, kThrows };

TEST(MouseRun, ALiveRunTakesAClickAndHandsTheTerminalBackWithReportsOffHoweverItEnds) {
  struct Terminal {
    const char* term;
    bool sgr;  // what its entry asks for
  };
  for (const Terminal t : {Terminal{"xterm-256color", true}, Terminal{"screen", false}}) {
    for (const Ending ending : {Ending::kReturn, Ending::kEndProgram, Ending::kThrows}) {
      SCOPED_TRACE(std::string(t.term) + " " + std::to_string(static_cast<int>(ending)));
      const Pty pty;
      std::int16_t choice = -1;
      std::thread clicker([&] {
        if (pty.WaitFor("\x1b[?1000h")) pty.Type(Click(7, 15, t.sgr));
      });
      const RunResult r = kestrel::Run(LiveOn(pty, t.term), [&] {
        choice = MenuOf(true);
        if (ending == Ending::kEndProgram) EndProgram();
        if (ending == Ending::kThrows) throw std::runtime_error("out of paper");
      });
      clicker.join();
      EXPECT_EQ(r.status, ending == Ending::kThrows ? kExitFailed : kExitEnded) << r.message;
      EXPECT_EQ(choice, 2);
      pty.WaitQuiet(std::chrono::milliseconds(50));
      const std::string out = pty.Output();
      EXPECT_TRUE(OffAtTheEnd(out));
      EXPECT_EQ(out.find("\x1b[?1006h") != std::string::npos, t.sgr);
    }
  }
}

TEST(MouseRun, ALiveRunFollowsTheCursorWithMotionReportsAndTurnsThemBack) {
  const Pty pty;
  RunOptions options = LiveOn(pty, "xterm");
  std::thread clicker([&] {
    if (!pty.WaitFor("\x1b[?1003h")) return;
    pty.Type("\x1b[<35;5;3M");  // a motion to the PC's cell (2, 3)
    if (pty.WaitFor("\x1b[?1003l\x1b[?1000h")) pty.Type(Click(7, 12, true));
  });
  std::int16_t choice = -1;
  const RunResult r = kestrel::Run(options, [&] {
    MouseReset();
    MouseShow();
    // Shown until the pointer's first motion has come, then hidden: button reports alone.
    while (!MouseEventWaiting()) (void)KeyWaiting();
    (void)ReadMouseEvent();
    MouseHide();
    choice = MenuOf(false);  // the driver stays on as it is
  });
  clicker.join();
  EXPECT_EQ(r.status, kExitEnded) << r.message;
  EXPECT_EQ(choice, 2);
  pty.WaitQuiet(std::chrono::milliseconds(50));
  EXPECT_TRUE(OffAtTheEnd(pty.Output()));
}

// Live, a loop of the mouse alone draws its screen, has the terminal send the reports and takes
// the click.
TEST(MouseRun, ALiveLoopOfTheMouseAloneShowsItsScreenAndTakesAClick) {
  const Pty pty;
  std::thread clicker([&] {
    if (pty.WaitFor("Click me") && pty.WaitFor("\x1b[?1000h")) pty.Type(Click(7, 15, true));
  });
  MouseState at;
  const RunResult r = kestrel::Run(LiveOn(pty, "xterm"), [&] {
    MouseReset();
    QPRINT(1, 1, "Click me", 7);
    for (int i = 0; i < kLooks && MouseStatus().buttons == 0 && !MouseEventWaiting(); ++i) {
    }
    at = MouseStatus();
  });
  clicker.join();
  EXPECT_EQ(r.status, kExitEnded) << r.message;
  EXPECT_EQ(at.row(), 7);
  EXPECT_EQ(at.col(), 15);
}

TEST(MouseRun, WithTheMouseOffTheTerminalsMouseIsLeftAlone) {
  const Pty pty;
  RunOptions options = LiveOn(pty, "xterm");
  options.mouse = false;
  std::thread typist([&] {
    if (!pty.WaitFor("Three")) return;
    pty.Type(Click(7, 15, true));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    pty.Type("\r");
  });
  std::int16_t choice = -1;
  const RunResult r = kestrel::Run(options, [&] { choice = MenuOf(true); });
  typist.join();
  EXPECT_EQ(r.status, kExitEnded) << r.message;
  EXPECT_EQ(choice, 1);  // the click never reached the program
  pty.WaitQuiet(std::chrono::milliseconds(50));
  const std::string out = pty.Output();
  EXPECT_EQ(out.find("\x1b[?100"), std::string::npos);
}

TEST(MouseRun, ClicksOnTheRingOrOutsideTheScreenGoNowhere) {
  const Pty pty(100, 40);  // the screen at column 11, row 8; a ring of 2 x 1 around it
  RunOptions options = LiveOn(pty, "xterm");
  std::thread clicker([&] {
    if (!pty.WaitFor("\x1b[?1000h")) return;
    // Item 2 stands at terminal column 25, row 14; the ring and the outside first.
    for (const char* at : {"9;14", "1;1", "100;40", "25;7", "10;14"})
      pty.Type(std::string("\x1b[<0;") + at + "M\x1b[<0;" + at + "m");
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    pty.Type("\x1b[<0;25;14M\x1b[<0;25;14m");
  });
  std::int16_t choice = -1;
  const RunResult r = kestrel::Run(options, [&] { choice = MenuOf(true); });
  clicker.join();
  EXPECT_EQ(r.status, kExitEnded) << r.message;
  EXPECT_EQ(choice, 2);
}

// A flood of reports in one write: 600 motions and a click keep the click (a motion after a
// motion says only where the pointer is now); more presses and releases than the driver's queue
// holds ring the bell for those it drops, as a key the full keyboard buffer drops does.
TEST(MouseRun, AFloodKeepsEveryPressAndReleaseAndRingsForWhatTheQueueDrops) {
  {
    const Pty pty;
    std::thread clicker([&] {
      if (!pty.WaitFor("\x1b[?1003h")) return;
      std::string flood;
      for (int k = 0; k < 600; ++k) flood += "\x1b[<35;" + std::to_string(3 + k % 78) + ";20M";
      const std::size_t before = pty.Output().size();
      pty.Type(flood + Click(7, 15, true));
      // The menu left, its reports off; else Enter ends it (on its first item).
      if (!pty.WaitFor(std::string(kReportsOff), std::chrono::seconds(10), before)) pty.Type("\r");
    });
    std::int16_t choice = -1;
    const RunResult r = kestrel::Run(LiveOn(pty, "xterm"), [&] { choice = MenuOf(true, true); });
    clicker.join();
    EXPECT_EQ(r.status, kExitEnded) << r.message;
    EXPECT_EQ(choice, 2);
  }
  const Pty pty;
  bool rang = false;
  std::thread clicker([&] {
    if (!pty.WaitFor("\x1b[?1000h")) return;
    std::string clicks;
    for (int k = 0; k < MouseDriver::kQueueSize; ++k) clicks += Click(7, 15, true);
    pty.Type(clicks);
    rang = pty.WaitFor("\a");
    pty.Type("q");
  });
  const RunResult r = kestrel::Run(LiveOn(pty, "xterm"), [] {
    MouseReset();  // and its queue left unread
    while (!KeyWaiting()) Pause(1);
  });
  clicker.join();
  EXPECT_EQ(r.status, kExitEnded) << r.message;
  EXPECT_TRUE(rang);
}

// GNU screen, while a program has its mouse reports on, holds a lone ESC back until the next
// byte comes from its own terminal. Under screen the run asks that terminal for its status now
// and then (through screen), and its answer brings the ESC held back: Escape at the demo's main
// menu leaves it, with no other key.
TEST(MouseRun, UnderGnuScreenEscapeLeavesTheDemosMainMenuWithTheMouseOn) {
  if (std::system("command -v screen > /dev/null 2>&1") != 0) GTEST_SKIP() << "no screen";
  const Pty pty(100, 30);
  pty.AnswerEach("\x1b[5n", "\x1b[0n");  // a terminal that answers the status query
  const std::string session = "kestrel-test-" + std::to_string(::getpid());
  const pid_t child = ::fork();
  if (child == 0) {
    ::setsid();
    const int t = pty.terminal();
    ::ioctl(t, TIOCSCTTY, 0);
    for (int fd = 0; fd < 3; ++fd) ::dup2(t, fd);
    for (int fd = 3; fd < 1024; ++fd) ::close(fd);
    setenv("TERM", "xterm", 1);
    unsetenv("STY");
    unsetenv("TMUX");
    ::execlp("screen", "screen", "-q", "-c", "/dev/null", "-S", session.c_str(), KESTREL_DEMO,
             "--speed", "1000", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  // The menu drawn, the mouse reports on (the demo turns them on before it draws the menu).
  const bool at_menu = pty.WaitFor("MAIN MENU", std::chrono::seconds(60)) &&
                       pty.WaitFor("\x1b[?1000h", std::chrono::seconds(10));
  pty.Type("\x1b");
  // The demo ends, its window with it, and screen.
  bool ended = false;
  for (int k = 0; k < 1000 && !ended; ++k) {
    int status = 0;
    ended = ::waitpid(child, &status, WNOHANG) == child;
    if (!ended) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (!ended) {
    (void)!std::system(("screen -S " + session + " -X quit > /dev/null 2>&1").c_str());
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
  }
  EXPECT_TRUE(at_menu);
  EXPECT_TRUE(ended) << "Escape did not reach the demo";
}

}  // namespace
}  // namespace kestrel::test
