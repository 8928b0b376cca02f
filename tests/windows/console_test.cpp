// The Windows console as a session's backend, run under wine on a console of the process's own
// (scripts/wine-console.sh): keys written into the console's input as the PC keys they type,
// and mouse events as the PC's, the screen read back cell by cell, the ring, the view of a console
// smaller than the screen and the too-small message, only changed cells written, and the console
// handed back however a run ends, a control event too (delivered as the system delivers one, in
// kestrel-control-child).
//
// What this console cannot show, and these tests therefore leave out: keys and clicks given at
// the keyboard and the mouse (wine does not pass the Unix terminal's keys to ReadConsoleInputW;
// the tests write input records themselves, and tests/windows/live_window_test.sh types them
// into a console window of wine's), the window resized by the user (its size is set through
// the screen buffer here), and how the console window draws the cells (the tests read back the
// cells the console holds).
#include "kestrel/wincon/detail/console.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "demo/demo.h"
#include "kestrel/kestrel.h"
#include "kestrel/pc/keys.h"
#include "kestrel/term/frame.h"
#include "kestrel/term/screen_writer.h"

namespace kestrel::test {
namespace {

using namespace kestrel_internal;
using Clock = SessionBackend::Clock;

HANDLE OpenConsoleFile(const wchar_t* name) {
  return ::CreateFileW(name, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                       nullptr, OPEN_EXISTING, 0, nullptr);
}

// Writes one cell of out, at column x and row y (0-based), behind any backend's back.
void WriteCell(HANDLE out, SHORT x, SHORT y, wchar_t glyph, WORD attributes) {
  CHAR_INFO cell{};
  cell.Char.UnicodeChar = glyph;
  cell.Attributes = attributes;
  SMALL_RECT at{x, y, x, y};
  ::WriteConsoleOutputW(out, &cell, COORD{1, 1}, COORD{0, 0}, &at);
}

// The console's input, and the screen buffer it shows now, for one test.
class ConsoleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    in_ = OpenConsoleFile(L"CONIN$");
    ASSERT_NE(in_, INVALID_HANDLE_VALUE) << "no console: run through scripts/wine-console.sh";
    ::FlushConsoleInputBuffer(in_);
  }
  void TearDown() override { ::CloseHandle(in_); }

  // The active screen buffer's window: cols x rows, buffer and window alike (the size the
  // console's window would have after the user resized it).
  static void SizeActive(int cols, int rows) {
    const HANDLE out = OpenConsoleFile(L"CONOUT$");
    const SMALL_RECT tiny{0, 0, 0, 0};
    ::SetConsoleWindowInfo(out, TRUE, &tiny);
    ::SetConsoleScreenBufferSize(out, COORD{static_cast<SHORT>(cols), static_cast<SHORT>(rows)});
    const SMALL_RECT window{0, 0, static_cast<SHORT>(cols - 1), static_cast<SHORT>(rows - 1)};
    ::SetConsoleWindowInfo(out, TRUE, &window);
    ::CloseHandle(out);
    // The size events of setting it up are not the test's.
    const HANDLE in = OpenConsoleFile(L"CONIN$");
    ::FlushConsoleInputBuffer(in);
    ::CloseHandle(in);
  }
  // The cells of the active screen buffer's window, row by row.
  static std::vector<CHAR_INFO> ReadActive(int& cols, int& rows) {
    const HANDLE out = OpenConsoleFile(L"CONOUT$");
    CONSOLE_SCREEN_BUFFER_INFO info{};
    ::GetConsoleScreenBufferInfo(out, &info);
    SMALL_RECT window = info.srWindow;
    cols = window.Right - window.Left + 1;
    rows = window.Bottom - window.Top + 1;
    std::vector<CHAR_INFO> cells(static_cast<std::size_t>(cols * rows));
    ::ReadConsoleOutputW(out, cells.data(),
                         COORD{static_cast<SHORT>(cols), static_cast<SHORT>(rows)}, COORD{0, 0},
                         &window);
    ::CloseHandle(out);
    return cells;
  }
  void Write(const std::vector<INPUT_RECORD>& records) {
    DWORD written = 0;
    ASSERT_TRUE(
        ::WriteConsoleInputW(in_, records.data(), static_cast<DWORD>(records.size()), &written));
    ASSERT_EQ(written, records.size());
  }
  // Polls until want keys came, or the input is empty.
  static std::vector<Key> PollKeys(SessionBackend& backend, std::size_t want,
                                   SessionBackend::Input* last = nullptr) {
    std::vector<Key> keys;
    for (int polls = 0; polls < 20 && keys.size() < want; ++polls) {
      const SessionBackend::Input input = backend.Poll(Clock::now());
      keys.insert(keys.end(), input.keys.begin(), input.keys.end());
      if (last != nullptr) *last = input;
    }
    return keys;
  }

  HANDLE in_ = INVALID_HANDLE_VALUE;
};

INPUT_RECORD KeyRecord(WORD vk, WORD scan, wchar_t ch, DWORD state, bool down = true,
                       WORD repeat = 1) {
  INPUT_RECORD r{};
  r.EventType = KEY_EVENT;
  r.Event.KeyEvent.bKeyDown = down ? TRUE : FALSE;
  r.Event.KeyEvent.wRepeatCount = repeat;
  r.Event.KeyEvent.wVirtualKeyCode = vk;
  r.Event.KeyEvent.wVirtualScanCode = scan;
  r.Event.KeyEvent.uChar.UnicodeChar = ch;
  r.Event.KeyEvent.dwControlKeyState = state;
  return r;
}

// A mouse event of the console at its cell x, y (0-based) with the buttons down after it.
INPUT_RECORD MouseRecord(int x, int y, DWORD buttons, DWORD flags = 0, DWORD keys = 0) {
  INPUT_RECORD r{};
  r.EventType = MOUSE_EVENT;
  r.Event.MouseEvent.dwMousePosition = COORD{static_cast<SHORT>(x), static_cast<SHORT>(y)};
  r.Event.MouseEvent.dwButtonState = buttons;
  r.Event.MouseEvent.dwEventFlags = flags;
  r.Event.MouseEvent.dwControlKeyState = keys;
  return r;
}

// The wheel turned a notch, away from the user (up) or towards.
INPUT_RECORD WheelRecord(int x, int y, bool up) {
  const auto delta = static_cast<WORD>(static_cast<SHORT>(up ? WHEEL_DELTA : -WHEEL_DELTA));
  return MouseRecord(x, y, static_cast<DWORD>(delta) << 16, MOUSE_WHEELED);
}

MouseInput Mouse(MouseAction action, MouseButton button, int row, int col,
                 std::uint8_t modifiers = 0) {
  MouseInput m;
  m.action = action;
  m.button = button;
  m.row = row;
  m.col = col;
  m.modifiers = modifiers;
  return m;
}

std::string Shown(const std::vector<MouseInput>& events) {
  std::string text;
  for (const MouseInput& m : events) {
    text += "{" + std::to_string(static_cast<int>(m.action)) + " " +
            std::to_string(static_cast<int>(m.button)) + " " + std::to_string(m.row) + "," +
            std::to_string(m.col) + " " + std::to_string(m.modifiers) + "} ";
  }
  return text;
}

// What the console shows for a cell of a frame.
CHAR_INFO Shown(std::uint16_t cell, const Frame& frame) {
  const CellLook look = LookOf(cell, frame);
  CHAR_INFO c{};
  c.Char.UnicodeChar = static_cast<WCHAR>(Cp437ToUnicode(look.glyph));
  c.Attributes = static_cast<WORD>(look.fg | (look.bg << 4));
  return c;
}

bool Same(const CHAR_INFO& a, const CHAR_INFO& b) {
  return a.Char.UnicodeChar == b.Char.UnicodeChar && a.Attributes == b.Attributes;
}

// The cells of the window where the screen stands in it (layout) and what the frame shows
// there: the number of cells that differ.
int ScreenDifferences(const std::vector<CHAR_INFO>& cells, int cols, const Layout& layout,
                      const Frame& frame) {
  int differ = 0;
  for (int r = 0; r < kScreenRows; ++r) {
    for (int c = 0; c < kScreenColumns; ++c) {
      const CHAR_INFO& got =
          cells[static_cast<std::size_t>((layout.top - 1 + r) * cols + layout.left - 1 + c)];
      differ +=
          !Same(got, Shown(frame.cells[static_cast<std::size_t>(r * kScreenColumns + c)], frame));
    }
  }
  return differ;
}

// The demo's main menu as the headless run snapshots it.
Snapshot MainMenuSnapshot() {
  RunOptions options;
  options.keys = ParseKeyScript("esc");
  std::vector<Snapshot> snapshots;
  options.on_snapshot = [&](const Snapshot& s) { snapshots.push_back(s); };
  EXPECT_EQ(Run(options, demo::RunDemo).status, kExitEnded);
  EXPECT_GE(snapshots.size(), 61u);
  return snapshots.size() >= 61 ? snapshots[60] : Snapshot{};
}

TEST_F(ConsoleTest, KeyRecordsArriveAsThePcKeysTheyType) {
  constexpr DWORD kEnh = ENHANCED_KEY, kCtrl = LEFT_CTRL_PRESSED, kAlt = LEFT_ALT_PRESSED;
  struct Case {
    INPUT_RECORD record;
    std::vector<Key> keys;
  };
  const std::vector<Case> cases = {
      {KeyRecord(VK_UP, 72, 0, kEnh), {keys::kUp}},
      {KeyRecord(VK_DOWN, 80, 0, kEnh), {keys::kDown}},
      {KeyRecord(VK_LEFT, 75, 0, kEnh), {keys::kLeft}},
      {KeyRecord(VK_RIGHT, 77, 0, kEnh | SHIFT_PRESSED), {keys::kRight}},
      {KeyRecord(VK_HOME, 71, 0, kEnh), {keys::kHome}},
      {KeyRecord(VK_END, 79, 0, kEnh), {keys::kEnd}},
      {KeyRecord(VK_PRIOR, 73, 0, kEnh), {keys::kPgUp}},
      {KeyRecord(VK_NEXT, 81, 0, kEnh), {keys::kPgDn}},
      {KeyRecord(VK_INSERT, 82, 0, kEnh), {keys::kIns}},
      {KeyRecord(VK_DELETE, 83, 0, kEnh), {keys::kDel}},
      {KeyRecord(VK_HOME, 71, 0, 0), {keys::kHome}},                    // the pad's 7, Num Lock off
      {KeyRecord(VK_NUMPAD7, 71, L'7', NUMLOCK_ON), {Key::Char('7')}},  // and on
      {KeyRecord(VK_F1, 59, 0, 0), {keys::Function(1)}},
      {KeyRecord(VK_F10, 68, 0, 0), {keys::Function(10)}},
      {KeyRecord(VK_F11, 87, 0, 0), {}},
      {KeyRecord(VK_RETURN, 28, L'\r', 0), {keys::kEnter}},
      {KeyRecord(VK_RETURN, 28, L'\n', kCtrl), {keys::kEnter}},
      {KeyRecord(VK_ESCAPE, 1, 27, 0), {keys::kEscape}},
      {KeyRecord(VK_TAB, 15, L'\t', 0), {keys::kTab}},
      {KeyRecord(VK_BACK, 14, 8, 0), {keys::kBackspace}},
      {KeyRecord('A', 30, 1, kCtrl), {keys::Ctrl('a')}},
      {KeyRecord('Z', 44, 26, RIGHT_CTRL_PRESSED), {keys::Ctrl('z')}},
      {KeyRecord('X', 45, L'x', kAlt), {keys::Alt('x')}},
      {KeyRecord('M', 50, 0, RIGHT_ALT_PRESSED), {keys::Alt('m')}},
      {KeyRecord('Q', 16, L'@', RIGHT_ALT_PRESSED | kCtrl), {Key::Char('@')}},  // AltGr
      {KeyRecord('A', 30, L'a', 0, true, 3), {Key::Char('a'), Key::Char('a'), Key::Char('a')}},
      {KeyRecord('A', 30, L'a', 0, false), {}},  // released
      {KeyRecord(VK_SHIFT, 42, 0, SHIFT_PRESSED), {}},
      {KeyRecord(0, 0, L'\u00e9', 0), {Key::Char(130)}},  // é
      {KeyRecord(0, 0, L'\u2591', 0), {Key::Char(176)}},  // a shade
      {KeyRecord(0, 0, L'\u20ac', 0), {}},                // no euro sign in code page 437
  };
  const auto backend = OpenConsole({});
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "vk " << c.record.Event.KeyEvent.wVirtualKeyCode << " scan "
                                    << c.record.Event.KeyEvent.wVirtualScanCode << " char "
                                    << int{c.record.Event.KeyEvent.uChar.UnicodeChar});
    // Each case followed by a space, so that a key that types nothing is seen to.
    Write({c.record, KeyRecord(VK_SPACE, 57, L' ', 0)});
    std::vector<Key> want = c.keys;
    want.push_back(keys::kSpace);
    EXPECT_EQ(PollKeys(*backend, want.size()), want);
  }
}

TEST_F(ConsoleTest, ASizeEventIsAResizeAndFocusIsNothing) {
  SizeActive(80, 25);
  const auto backend = OpenConsole({});
  // What the console's own buffer made of the run's being sized and shown (wine puts a size
  // event in the input then), taken first.
  (void)backend->Poll(Clock::now());
  INPUT_RECORD focus{};
  focus.EventType = FOCUS_EVENT;
  focus.Event.FocusEvent.bSetFocus = TRUE;
  Write({focus});
  const SessionBackend::Input nothing = backend->Poll(Clock::now());
  EXPECT_TRUE(nothing.keys.empty());
  EXPECT_EQ(nothing.change, SessionBackend::Change::kNone);
  INPUT_RECORD size{};
  size.EventType = WINDOW_BUFFER_SIZE_EVENT;
  size.Event.WindowBufferSizeEvent.dwSize = COORD{90, 30};
  Write({size});
  EXPECT_EQ(backend->Poll(Clock::now()).change, SessionBackend::Change::kResized);
}

TEST_F(ConsoleTest, TheScreenReadBackIsTheHeadlessSnapshotWithTheRingAroundIt) {
  const Snapshot menu = MainMenuSnapshot();
  Frame frame;
  frame.cells = menu.cells;
  frame.border = 4;  // a ring to see
  struct Case {
    int cols, rows;
  };
  for (const Case size : {Case{80, 25}, Case{84, 27}, Case{100, 40}}) {
    SCOPED_TRACE(testing::Message() << size.cols << "x" << size.rows);
    SizeActive(size.cols, size.rows);
    const auto backend = OpenConsole({});
    backend->Present(frame, false);
    int cols = 0, rows = 0;
    const std::vector<CHAR_INFO> cells = ReadActive(cols, rows);
    ASSERT_EQ(cols, size.cols);
    ASSERT_EQ(rows, size.rows);
    const Layout layout = Layout::For(cols, rows);
    EXPECT_EQ(ScreenDifferences(cells, cols, layout, frame), 0);
    // The ring in the border's colour, and nothing beyond it.
    for (int r = 1; r <= rows; ++r) {
      for (int c = 1; c <= cols; ++c) {
        const bool screen = r >= layout.top && r < layout.top + kScreenRows && c >= layout.left &&
                            c < layout.left + kScreenColumns;
        if (screen) continue;
        const bool ring = r >= layout.top - layout.ring_rows &&
                          r < layout.top + kScreenRows + layout.ring_rows &&
                          c >= layout.left - layout.ring_cols &&
                          c < layout.left + kScreenColumns + layout.ring_cols;
        const CHAR_INFO& got = cells[static_cast<std::size_t>((r - 1) * cols + c - 1)];
        EXPECT_EQ(got.Char.UnicodeChar, L' ');
        EXPECT_EQ(got.Attributes, ring ? 0x40 : 0x07) << r << "," << c;
      }
    }
  }
}

TEST_F(ConsoleTest, BlinkingCellsShowAsTheAdapterShowsThem) {
  Frame frame;
  frame.cells.fill(0x0720);
  frame.cells[0] = 0x9C00 | 'B';  // blinking light red on blue
  SizeActive(80, 25);
  const auto backend = OpenConsole({});
  for (const bool enabled : {true, false}) {
    for (const bool on : {true, false}) {
      frame.blink_enabled = enabled;
      frame.blink_on = on;
      backend->Present(frame, false);
      int cols = 0, rows = 0;
      const std::vector<CHAR_INFO> cells = ReadActive(cols, rows);
      EXPECT_TRUE(Same(cells[0], Shown(frame.cells[0], frame))) << enabled << on;
    }
  }
  // As the adapter shows it: the glyph hidden in the off phase, or the bright background.
  frame.blink_enabled = true;
  frame.blink_on = false;
  EXPECT_EQ(Shown(frame.cells[0], frame).Char.UnicodeChar, L' ');
  EXPECT_EQ(Shown(frame.cells[0], frame).Attributes, 0x1C);
  frame.blink_enabled = false;
  EXPECT_EQ(Shown(frame.cells[0], frame).Char.UnicodeChar, L'B');
  EXPECT_EQ(Shown(frame.cells[0], frame).Attributes, 0x9C);
}

TEST_F(ConsoleTest, OnlyTheCellsThatChangedAreWritten) {
  SizeActive(80, 25);
  Frame frame;
  frame.cells.fill(0x1F00 | 'x');
  const auto backend = OpenConsole({});
  backend->Present(frame, false);
  // A cell changed behind the backend's back stays as it is: the backend writes only what it
  // did not write last.
  {
    const HANDLE out = OpenConsoleFile(L"CONOUT$");
    WriteCell(out, 5, 3, L'#', 0x4E);
    ::CloseHandle(out);
  }
  frame.cells[10 * kScreenColumns + 20] = 0x2E00 | 'y';
  backend->Present(frame, false);
  int cols = 0, rows = 0;
  const std::vector<CHAR_INFO> cells = ReadActive(cols, rows);
  EXPECT_EQ(cells[3 * cols + 5].Char.UnicodeChar, L'#');
  EXPECT_EQ(cells[10 * cols + 20].Char.UnicodeChar, L'y');
  EXPECT_EQ(cells[10 * cols + 20].Attributes, 0x2E);
  // After a resize everything is written afresh.
  SizeActive(84, 27);
  EXPECT_EQ(backend->Poll(Clock::now()).change, SessionBackend::Change::kResized);
  backend->Present(frame, false);
  const std::vector<CHAR_INFO> again = ReadActive(cols, rows);
  EXPECT_EQ(ScreenDifferences(again, cols, Layout::For(cols, rows), frame), 0);
}

TEST_F(ConsoleTest, AConsoleTooSmallShowsTheMessageAndHoldsTheMachine) {
  for (const auto& [cols, rows] : {std::pair{19, 25}, std::pair{80, 4}, std::pair{10, 3}}) {
    SCOPED_TRACE(testing::Message() << cols << "x" << rows);
    SizeActive(cols, rows);
    const auto backend = OpenConsole({});
    Frame frame;
    frame.cells.fill(0x1F00 | 'x');
    backend->Present(frame, false);
    EXPECT_TRUE(backend->Poll(Clock::now()).held);
    int got_cols = 0, got_rows = 0;
    const std::vector<CHAR_INFO> cells = ReadActive(got_cols, got_rows);
    ASSERT_EQ(got_cols, cols);
    std::vector<std::wstring> want(static_cast<std::size_t>(rows), std::wstring(cols, L' '));
    for (const MessageLine& line : TooSmallMessage(Layout::For(cols, rows))) {
      for (std::size_t i = 0; i < line.text.size(); ++i)
        want[line.row - 1][line.col - 1 + i] = static_cast<wchar_t>(line.text[i]);
    }
    for (int r = 0; r < rows; ++r) {
      std::wstring row;
      for (int c = 0; c < cols; ++c) row += cells[r * cols + c].Char.UnicodeChar;
      EXPECT_EQ(row, want[r]) << "row " << r + 1;
    }
  }
}

TEST_F(ConsoleTest, AConsoleSmallerThanTheScreenShowsTheViewThatFollowsTheWork) {
  constexpr int kCols = 60, kRows = 20;
  const Snapshot menu = MainMenuSnapshot();
  Frame frame;
  frame.cells = menu.cells;
  SizeActive(kCols, kRows);
  const auto backend = OpenConsole({});
  backend->SetMouseReports(MouseReports::kButtons);
  // The first frame drawn has no work to follow: the view is the screen's top left, with the
  // menu bar. Then the mouse's cursor drawn at the screen's row 23, column 71 (1-based): the view
  // jumps to bring it well inside, as far as the screen goes, to rows 6 to 25 and columns 21 to
  // 80. Marks in black on light grey show where more lies beyond.
  struct Case {
    const char* what;
    int cursor;              // the frame's mouse cursor cell; -1: none
    int view_row, view_col;  // the screen's cell (0-based) in the window's top left
    std::vector<std::tuple<int, int, wchar_t>> marks;  // window row, column (0-based), arrow
  };
  const std::vector<Case> cases = {
      {"at the start", -1, 0, 0, {{10, 59, L'\u2192'}, {19, 59, L'\u2193'}}},
      {"to the mouse's cursor",
       22 * kScreenColumns + 70,
       5,
       20,
       {{0, 59, L'\u2191'}, {10, 0, L'\u2190'}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    frame.mark.cursor = c.cursor;
    backend->Present(frame, false);
    EXPECT_FALSE(backend->Poll(Clock::now()).held);
    int cols = 0, rows = 0;
    const std::vector<CHAR_INFO> cells = ReadActive(cols, rows);
    ASSERT_EQ(cols, kCols);
    ASSERT_EQ(rows, kRows);
    int differ = 0;
    for (int r = 0; r < rows; ++r) {
      for (int col = 0; col < cols; ++col) {
        const CHAR_INFO& got = cells[static_cast<std::size_t>(r * cols + col)];
        CHAR_INFO want = Shown(frame.cells[static_cast<std::size_t>(
                                   (r + c.view_row) * kScreenColumns + col + c.view_col)],
                               frame);
        for (const auto& [mr, mc, arrow] : c.marks) {
          if (mr == r && mc == col) {
            want.Char.UnicodeChar = arrow;
            want.Attributes = 0x70;
          }
        }
        differ += !Same(got, want);
      }
    }
    EXPECT_EQ(differ, 0);
    // The menu's bar on its first item, the screen's row 6, is in sight in both.
    std::wstring bar;
    for (int col = 0; col < cols; ++col)
      bar += cells[static_cast<std::size_t>((5 - c.view_row) * cols + col)].Char.UnicodeChar;
    EXPECT_NE(bar.find(L"Pop Screen 1"), std::wstring::npos);
    // A click on the item's first letter as shown is on the screen's row 6, column 34.
    const int x = static_cast<int>(bar.find(L"Pop Screen 1")), y = 5 - c.view_row;
    Write({MouseRecord(x, y, FROM_LEFT_1ST_BUTTON_PRESSED), MouseRecord(x, y, 0)});
    std::vector<MouseInput> got;
    for (int polls = 0; polls < 20 && got.size() < 2; ++polls) {
      const SessionBackend::Input input = backend->Poll(Clock::now());
      got.insert(got.end(), input.mouse.begin(), input.mouse.end());
    }
    EXPECT_EQ(Shown(got), Shown({Mouse(MouseAction::kPress, MouseButton::kLeft, 6, 34),
                                 Mouse(MouseAction::kRelease, MouseButton::kLeft, 6, 34)}));
  }
}

// What a run must leave as it found: the modes, the cursor, the title, and the screen buffer
// shown (found by a cell of its own).
struct ConsoleState {
  DWORD in_mode = 0, out_mode = 0;
  DWORD cursor_size = 0;
  bool cursor_visible = false;
  std::wstring title;
  CHAR_INFO mark{};
  bool operator==(const ConsoleState& o) const {
    return in_mode == o.in_mode && out_mode == o.out_mode && cursor_size == o.cursor_size &&
           cursor_visible == o.cursor_visible && title == o.title && Same(mark, o.mark);
  }
};
ConsoleState StateNow() {
  ConsoleState s;
  const HANDLE in = OpenConsoleFile(L"CONIN$"), out = OpenConsoleFile(L"CONOUT$");
  ::GetConsoleMode(in, &s.in_mode);
  ::GetConsoleMode(out, &s.out_mode);
  CONSOLE_CURSOR_INFO cursor{};
  ::GetConsoleCursorInfo(out, &cursor);
  s.cursor_size = cursor.dwSize;
  s.cursor_visible = cursor.bVisible != 0;
  wchar_t title[512] = {};
  s.title.assign(title, ::GetConsoleTitleW(title, 512));
  SMALL_RECT at{0, 0, 0, 0};
  ::ReadConsoleOutputW(out, &s.mark, COORD{1, 1}, COORD{0, 0}, &at);
  ::CloseHandle(in);
  ::CloseHandle(out);
  return s;
}

TEST_F(ConsoleTest, EveryEndingOfALiveRunHandsTheConsoleBack) {
  SizeActive(80, 25);
  // The console's own state, made unlike the run's.
  {
    const HANDLE out = OpenConsoleFile(L"CONOUT$");
    const CONSOLE_CURSOR_INFO cursor{50, TRUE};
    ::SetConsoleCursorInfo(out, &cursor);
    WriteCell(out, 0, 0, L'\u263a', 0x5A);
    ::CloseHandle(out);
    ::SetConsoleTitleW(L"the user's title");
    ::SetConsoleMode(in_, ENABLE_PROCESSED_INPUT | ENABLE_LINE_INPUT | ENABLE_ECHO_INPUT |
                              ENABLE_INSERT_MODE | ENABLE_QUICK_EDIT_MODE | ENABLE_EXTENDED_FLAGS);
  }
  const ConsoleState before = StateNow();
  enum class Ending { kReturn, kEndProgram, kThrows };
  for (const Ending ending : {Ending::kReturn, Ending::kEndProgram, Ending::kThrows}) {
    SCOPED_TRACE(static_cast<int>(ending));
    ConsoleState during;
    RunOptions options;
    options.mode = RunMode::kLive;
    options.speed = 1000;
    const RunResult r = kestrel::Run(options, [&] {
      MakeWindow(5, 10, 5, 30, fnattr(15, 1), 2, 2, 0);
      PrtCWindow(2, "Hello");
      Pause(1);  // shown
      during = StateNow();
      if (ending == Ending::kEndProgram) EndProgram();
      if (ending == Ending::kThrows) throw std::runtime_error("out of paper");
    });
    EXPECT_EQ(r.status, ending == Ending::kThrows ? kExitFailed : kExitEnded);
    EXPECT_EQ(r.message, ending == Ending::kThrows ? "out of paper" : "");
    // During the run: a screen buffer of its own, the cursor hidden, keys one by one.
    EXPECT_FALSE(during.cursor_visible);
    EXPECT_FALSE(Same(during.mark, before.mark));
    EXPECT_EQ(during.in_mode & (ENABLE_LINE_INPUT | ENABLE_ECHO_INPUT | ENABLE_QUICK_EDIT_MODE),
              0u);
    EXPECT_NE(during.in_mode & ENABLE_WINDOW_INPUT, 0u);
    EXPECT_TRUE(StateNow() == before);
  }
}

// The console's mouse events as the PC's, in a window with room for the ring around the screen
// (84 x 27: the screen's cell row r, column c is the console's cell x = c + 1, y = r, 0-based).
TEST_F(ConsoleTest, MouseRecordsArriveAsThePcMouseEventsOnTheCellsUnderThem) {
  constexpr int kCols = 84, kRows = 27;
  const Layout layout = Layout::For(kCols, kRows);
  ASSERT_EQ(layout.left, 3);
  ASSERT_EQ(layout.top, 2);
  ASSERT_EQ(layout.ring_cols, 2);
  // The console's cell under the screen's cell row, col (1-based).
  const auto x = [&](int col) { return layout.left - 2 + col; };
  const auto y = [&](int row) { return layout.top - 2 + row; };
  constexpr DWORD kLeftDown = FROM_LEFT_1ST_BUTTON_PRESSED, kRightDown = RIGHTMOST_BUTTON_PRESSED,
                  kMiddleDown = FROM_LEFT_2ND_BUTTON_PRESSED;
  using A = MouseAction;
  using B = MouseButton;
  struct Case {
    const char* what;
    MouseReports reports;
    std::vector<INPUT_RECORD> records;
    std::vector<MouseInput> want;
  };
  const std::vector<Case> cases = {
      {"a click",
       MouseReports::kButtons,
       {MouseRecord(x(10), y(5), kLeftDown), MouseRecord(x(10), y(5), 0)},
       {Mouse(A::kPress, B::kLeft, 5, 10), Mouse(A::kRelease, B::kLeft, 5, 10)}},
      {"the screen's corners",
       MouseReports::kButtons,
       {MouseRecord(x(1), y(1), kLeftDown), MouseRecord(x(80), y(25), 0)},
       {Mouse(A::kPress, B::kLeft, 1, 1), Mouse(A::kRelease, B::kLeft, 25, 80)}},
      {"right and middle, and a chord: only the button that changed",
       MouseReports::kButtons,
       {MouseRecord(x(3), y(4), kRightDown), MouseRecord(x(3), y(4), kRightDown | kMiddleDown),
        MouseRecord(x(3), y(4), kMiddleDown), MouseRecord(x(3), y(4), 0)},
       {Mouse(A::kPress, B::kRight, 4, 3), Mouse(A::kPress, B::kMiddle, 4, 3),
        Mouse(A::kRelease, B::kRight, 4, 3), Mouse(A::kRelease, B::kMiddle, 4, 3)}},
      {"a double click's second press",
       MouseReports::kButtons,
       {MouseRecord(x(7), y(7), kLeftDown), MouseRecord(x(7), y(7), 0),
        MouseRecord(x(7), y(7), kLeftDown, DOUBLE_CLICK), MouseRecord(x(7), y(7), 0)},
       {Mouse(A::kPress, B::kLeft, 7, 7), Mouse(A::kRelease, B::kLeft, 7, 7),
        Mouse(A::kPress, B::kLeft, 7, 7), Mouse(A::kRelease, B::kLeft, 7, 7)}},
      {"Shift, Ctrl and Alt held",
       MouseReports::kButtons,
       {MouseRecord(x(2), y(2), kLeftDown, 0, SHIFT_PRESSED | LEFT_CTRL_PRESSED),
        MouseRecord(x(2), y(2), 0, 0, RIGHT_ALT_PRESSED | NUMLOCK_ON)},
       {Mouse(A::kPress, B::kLeft, 2, 2, kMouseShift | kMouseCtrl),
        Mouse(A::kRelease, B::kLeft, 2, 2, kMouseAlt)}},
      {"the wheel",
       MouseReports::kButtons,
       {WheelRecord(x(40), y(12), true), WheelRecord(x(40), y(12), false)},
       {Mouse(A::kWheelUp, B::kLeft, 12, 40), Mouse(A::kWheelDown, B::kLeft, 12, 40)}},
      {"motion followed: each other cell once, a drag with its button",
       MouseReports::kMotion,
       {MouseRecord(x(20), y(10), 0, MOUSE_MOVED), MouseRecord(x(20), y(10), 0, MOUSE_MOVED),
        MouseRecord(x(21), y(10), 0, MOUSE_MOVED), MouseRecord(x(21), y(10), kRightDown),
        MouseRecord(x(22), y(11), kRightDown, MOUSE_MOVED), MouseRecord(x(22), y(11), 0)},
       {Mouse(A::kMove, B::kLeft, 10, 20), Mouse(A::kMove, B::kLeft, 10, 21),
        Mouse(A::kPress, B::kRight, 10, 21), Mouse(A::kMove, B::kRight, 11, 22),
        Mouse(A::kRelease, B::kRight, 11, 22)}},
      {"motion not followed while the program asks for buttons only",
       MouseReports::kButtons,
       {MouseRecord(x(20), y(10), 0, MOUSE_MOVED), MouseRecord(x(20), y(10), kLeftDown),
        MouseRecord(x(30), y(10), kLeftDown, MOUSE_MOVED), MouseRecord(x(30), y(10), 0)},
       {Mouse(A::kPress, B::kLeft, 10, 20), Mouse(A::kRelease, B::kLeft, 10, 30)}},
      {"on the ring or beyond: nothing, but a release on the nearest cell of the screen",
       MouseReports::kMotion,
       {MouseRecord(x(0), y(5), kLeftDown), MouseRecord(x(0), y(5), 0),
        MouseRecord(x(81), y(26), 0, MOUSE_MOVED), WheelRecord(0, 0, true),
        MouseRecord(x(80), y(25), kLeftDown), MouseRecord(kCols - 1, kRows - 1, 0)},
       {Mouse(A::kRelease, B::kLeft, 5, 1), Mouse(A::kPress, B::kLeft, 25, 80),
        Mouse(A::kRelease, B::kLeft, 25, 80)}},
      {"the horizontal wheel",
       MouseReports::kMotion,
       {MouseRecord(x(5), y(5), static_cast<DWORD>(WHEEL_DELTA) << 16, MOUSE_HWHEELED)},
       {}},
      {"the driver off",
       MouseReports::kOff,
       {MouseRecord(x(10), y(5), kLeftDown), MouseRecord(x(10), y(5), 0),
        WheelRecord(x(1), y(1), true)},
       {}},
  };
  SizeActive(kCols, kRows);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto backend = OpenConsole({});
    backend->SetMouseReports(c.reports);
    std::vector<INPUT_RECORD> records = c.records;
    records.push_back(KeyRecord(VK_SPACE, 57, L' ', 0));  // the end of the case's events
    Write(records);
    std::vector<MouseInput> got;
    bool ended = false;
    for (int polls = 0; polls < 20 && !ended; ++polls) {
      const SessionBackend::Input input = backend->Poll(Clock::now());
      got.insert(got.end(), input.mouse.begin(), input.mouse.end());
      ended = !input.keys.empty();
    }
    EXPECT_TRUE(ended);
    EXPECT_EQ(Shown(got), Shown(c.want));
  }
}

TEST_F(ConsoleTest, TheMouseIsOnInTheConsoleWhileTheDriverIsOn) {
  SizeActive(80, 25);
  ::SetConsoleMode(in_, ENABLE_PROCESSED_INPUT | ENABLE_LINE_INPUT | ENABLE_ECHO_INPUT |
                            ENABLE_INSERT_MODE | ENABLE_QUICK_EDIT_MODE | ENABLE_EXTENDED_FLAGS);
  const DWORD before = StateNow().in_mode;
  ASSERT_NE(before & ENABLE_QUICK_EDIT_MODE, 0u);
  const auto mode = [] { return StateNow().in_mode; };
  {
    const auto backend = OpenConsole({});
    EXPECT_EQ(mode() & (ENABLE_MOUSE_INPUT | ENABLE_QUICK_EDIT_MODE), 0u);
    for (const MouseReports on : {MouseReports::kButtons, MouseReports::kMotion}) {
      backend->SetMouseReports(on);
      // Clicks go to the program, not to a selection of the console's.
      EXPECT_NE(mode() & ENABLE_MOUSE_INPUT, 0u);
      EXPECT_NE(mode() & ENABLE_EXTENDED_FLAGS, 0u);
      EXPECT_EQ(mode() & ENABLE_QUICK_EDIT_MODE, 0u);
    }
    backend->SetMouseReports(MouseReports::kOff);
    EXPECT_EQ(mode() & ENABLE_MOUSE_INPUT, 0u);
    backend->SetMouseReports(MouseReports::kButtons);
  }
  // Handed back with the mouse on: the console's modes as they were.
  EXPECT_EQ(mode(), before);
  // With the mouse left alone, the console's mouse stays off and its events are nothing.
  ConsoleOptions alone;
  alone.mouse = false;
  const auto backend = OpenConsole(alone);
  backend->SetMouseReports(MouseReports::kButtons);
  EXPECT_EQ(mode() & ENABLE_MOUSE_INPUT, 0u);
  Write({MouseRecord(10, 5, FROM_LEFT_1ST_BUTTON_PRESSED), MouseRecord(10, 5, 0),
         KeyRecord(VK_SPACE, 57, L' ', 0)});
  SessionBackend::Input last;
  EXPECT_EQ(PollKeys(*backend, 1, &last), std::vector<Key>{keys::kSpace});
  EXPECT_TRUE(last.mouse.empty());
}

TEST_F(ConsoleTest, TheDemoLiveShowsTheHeadlessMainMenuAndEndsWithEscape) {
  const Snapshot menu = MainMenuSnapshot();
  Frame want;
  want.cells = menu.cells;
  want.border = menu.border;
  SizeActive(84, 27);
  const ConsoleState before = StateNow();
  // The screen is read back from another thread once the main menu's frame has gone to the
  // console, and Escape typed then.
  std::atomic<bool> menu_presented{false}, matched{false};
  std::thread reader([&] {
    while (!menu_presented.load()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    for (int attempt = 0; attempt < 2000 && !matched.load(); ++attempt) {
      int cols = 0, rows = 0;
      const std::vector<CHAR_INFO> cells = ReadActive(cols, rows);
      if (cols == 84 && rows == 27 &&
          ScreenDifferences(cells, cols, Layout::For(84, 27), want) == 0)
        matched = true;
      else
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    Write({KeyRecord(VK_ESCAPE, 1, 27, 0), KeyRecord(VK_ESCAPE, 1, 27, 0, false)});
  });
  RunOptions options;
  options.mode = RunMode::kLive;
  options.speed = 1000;
  options.on_frame = [&](const Frame& frame, double) {
    if (frame.cells == want.cells) menu_presented = true;
  };
  const RunResult r = kestrel::Run(options, demo::RunDemo);
  menu_presented = true;  // the reader ends even if the menu never came
  reader.join();
  EXPECT_EQ(r.status, kExitEnded) << r.message;
  EXPECT_TRUE(matched.load());
  EXPECT_TRUE(StateNow() == before);
}

// Whether the active screen buffer's window shows text somewhere.
bool ConsoleShows(const std::wstring& text) {
  const HANDLE out = OpenConsoleFile(L"CONOUT$");
  CONSOLE_SCREEN_BUFFER_INFO info{};
  ::GetConsoleScreenBufferInfo(out, &info);
  SMALL_RECT window = info.srWindow;
  const int cols = window.Right - window.Left + 1, rows = window.Bottom - window.Top + 1;
  std::vector<CHAR_INFO> cells(static_cast<std::size_t>(cols * rows));
  ::ReadConsoleOutputW(out, cells.data(), COORD{static_cast<SHORT>(cols), static_cast<SHORT>(rows)},
                       COORD{0, 0}, &window);
  ::CloseHandle(out);
  for (int r = 0; r < rows; ++r) {
    std::wstring row;
    for (int c = 0; c < cols; ++c)
      row += cells[static_cast<std::size_t>(r * cols + c)].Char.UnicodeChar;
    if (row.find(text) != std::wstring::npos) return true;
  }
  return false;
}

// Waits until the console shows text, for a long while at most (each look under wine takes a
// good part of a tenth of a second while the demo runs).
bool WaitUntilShown(const std::wstring& text) {
  for (int attempt = 0; attempt < 1000; ++attempt) {
    if (ConsoleShows(text)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

TEST_F(ConsoleTest, AClickOnTheLiveDemosMainMenuChoosesTheItem) {
  SizeActive(80, 25);
  const ConsoleState before = StateNow();
  std::atomic<bool> at_menu{false}, chosen{false}, back{false}, ended{false};
  std::thread user([&] {
    while (!at_menu.load()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // "Pop Screen 2" is the main menu's second item, on row 7 (the console's row 6 here).
    Write({MouseRecord(39, 6, 0, MOUSE_MOVED), MouseRecord(39, 6, FROM_LEFT_1ST_BUTTON_PRESSED),
           MouseRecord(39, 6, 0)});
    chosen = WaitUntilShown(L"This is selection no. 2");
    if (chosen.load()) {
      Write({KeyRecord(VK_RETURN, 28, L'\r', 0), KeyRecord(VK_RETURN, 28, L'\r', 0, false)});
      back = WaitUntilShown(L"Second Menu Demo") && !ConsoleShows(L"This is selection no. 2");
    }
    // Escape until the demo has ended, wherever it is (a selection window takes one).
    while (!ended.load()) {
      Write({KeyRecord(VK_ESCAPE, 1, 27, 0), KeyRecord(VK_ESCAPE, 1, 27, 0, false)});
      for (int wait = 0; wait < 100 && !ended.load(); ++wait)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  });
  RunOptions options;
  options.mode = RunMode::kLive;
  options.speed = 1000;
  options.on_frame = [&](const Frame&, double) {
    if (ActiveMachine().Mouse().Reports() != MouseReports::kOff) at_menu = true;
  };
  const RunResult r = kestrel::Run(options, demo::RunDemo);
  at_menu = true;  // the user ends even if the menu never came
  ended = true;
  user.join();
  EXPECT_EQ(r.status, kExitEnded) << r.message;
  EXPECT_TRUE(chosen.load());
  EXPECT_TRUE(back.load());
  EXPECT_TRUE(StateNow() == before);
}

// The exit status of kestrel-control-child (beside this program) with args, on this console.
DWORD RunControlChild(const std::wstring& args) {
  wchar_t self[MAX_PATH] = {};
  ::GetModuleFileNameW(nullptr, self, MAX_PATH);
  std::wstring child(self);
  child.resize(child.find_last_of(L"\\/") + 1);
  child += L"kestrel-control-child.exe";
  std::wstring command = L"\"" + child + L"\" " + args;
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  if (!::CreateProcessW(child.c_str(), command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                        &startup, &process)) {
    ADD_FAILURE() << "cannot start kestrel-control-child: " << ::GetLastError();
    return 0xFFFF;
  }
  ::WaitForSingleObject(process.hProcess, INFINITE);
  DWORD status = 0;
  ::GetExitCodeProcess(process.hProcess, &status);
  ::CloseHandle(process.hProcess);
  ::CloseHandle(process.hThread);
  return status;
}

// A control event during a live run: the console handed back, then the process ended with the
// status a Linux run gets from the nearest signal (128 + its number), unless a handler of the
// program's takes the event, when the run goes on on the console taken again. The events come
// as the system delivers them, on a thread at kernel32's CtrlRoutine (wine's console does not
// send them itself).
TEST_F(ConsoleTest, AControlEventHandsTheConsoleBackAndEndsWithTheSignalsStatus) {
  SizeActive(80, 25);
  struct Case {
    const wchar_t* args;
    DWORD status;
  };
  const Case cases[] = {
      {L"0", 130},      // Ctrl+C: SIGINT
      {L"1", 130},      // Ctrl+Break, the console's other interrupt
      {L"2", 129},      // the window closed: SIGHUP, as a terminal hanging up
      {L"5", 129},      // logging off
      {L"6", 143},      // shutting down: SIGTERM
      {L"0 taken", 0},  // the program's own handler took it
  };
  const ConsoleState before = StateNow();
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << "kestrel-control-child " << std::string(c.args, c.args + wcslen(c.args)));
    EXPECT_EQ(RunControlChild(c.args), c.status);
    EXPECT_TRUE(StateNow() == before);
  }
}

TEST_F(ConsoleTest, ASecondLiveRunOnTheConsoleIsRefused) {
  const auto first = OpenConsole({});
  EXPECT_THROW(OpenConsole({}), TerminalRefused);
}

}  // namespace
}  // namespace kestrel::test
