#include "kestrel/wincon/detail/console.h"

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "kestrel/pc/cp437.h"
#include "kestrel/pc/screen_cells.h"
#include "kestrel/term/detail/mouse_cells.h"
#include "kestrel/term/detail/screen_view.h"
#include "kestrel/term/screen_writer.h"

namespace kestrel::kestrel_internal {

namespace {

using Clock = SessionBackend::Clock;

// A handle of the console's: its input (CONIN$) or its active screen buffer (CONOUT$), opened
// afresh so that redirected standard handles do not matter; closed when it goes.
class Handle {
 public:
  Handle() = default;
  explicit Handle(HANDLE h) : h_(h) {}
  ~Handle() { Close(); }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  Handle& operator=(Handle&& other) noexcept {
    std::swap(h_, other.h_);
    return *this;
  }
  HANDLE get() const { return h_; }
  bool valid() const { return h_ != INVALID_HANDLE_VALUE && h_ != nullptr; }
  void Close() {
    if (valid()) ::CloseHandle(h_);
    h_ = INVALID_HANDLE_VALUE;
  }

 private:
  HANDLE h_ = INVALID_HANDLE_VALUE;
};

Handle OpenConsoleFile(const wchar_t* name) {
  return Handle(::CreateFileW(name, GENERIC_READ | GENERIC_WRITE,
                              FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0,
                              nullptr));
}

// The part of a screen buffer that the window shows, and its size.
struct View {
  SMALL_RECT window{0, 0, 0, 0};
  int cols() const { return window.Right - window.Left + 1; }
  int rows() const { return window.Bottom - window.Top + 1; }
};

bool ViewOf(HANDLE buffer, View& view) {
  CONSOLE_SCREEN_BUFFER_INFO info;
  if (!::GetConsoleScreenBufferInfo(buffer, &info)) return false;
  view.window = info.srWindow;
  return true;
}

bool operator==(const CHAR_INFO& a, const CHAR_INFO& b) {
  return a.Char.UnicodeChar == b.Char.UnicodeChar && a.Attributes == b.Attributes;
}

// A PC attribute's colours as a console cell's: the console's attribute bits are the PC's.
WORD AttributeOf(std::uint8_t fg, std::uint8_t bg) {
  return static_cast<WORD>((fg & 0x0F) | ((bg & 0x0F) << 4));
}

class ConsoleBackend;

// The run that has the console: a process has one, and its control handler reaches the run
// through here.
std::mutex g_owner_mutex;
ConsoleBackend* g_owner = nullptr;

BOOL WINAPI OnControl(DWORD event);

// The status of the control event going through the handlers after a run handed the console
// back for it (0: none).
std::atomic<int> g_control_status{0};

class ConsoleBackend final : public SessionBackend {
 public:
  explicit ConsoleBackend(const ConsoleOptions& options) : options_(options) {
    {
      const std::lock_guard lock(g_owner_mutex);
      if (g_owner != nullptr) throw TerminalRefused("the console already shows another live run");
      g_owner = this;
    }
    try {
      Take();
    } catch (...) {
      HandBack();
      const std::lock_guard lock(g_owner_mutex);
      g_owner = nullptr;
      throw;
    }
  }

  ~ConsoleBackend() override {
    if (options_.handle_signals) ::SetConsoleCtrlHandler(OnControl, FALSE);
    // A control event that went on to the rest of the handlers: the run does not end before
    // they have (the last of them may end the process with the event's status).
    AwaitControlEvent();
    const std::lock_guard lock(g_owner_mutex);
    HandBackLocked();
    g_owner = nullptr;
    if (stop_ != nullptr) ::CloseHandle(stop_);
  }

  ConsoleBackend(const ConsoleBackend&) = delete;
  ConsoleBackend& operator=(const ConsoleBackend&) = delete;

  void Present(const Frame& frame, bool bell) override {
    const std::lock_guard lock(g_owner_mutex);
    if (handed_back_) return;
    Draw(frame);
    if (bell) {
      DWORD written = 0;
      ::WriteConsoleW(buffer_.get(), L"\a", 1, &written, nullptr);
    }
  }

  Input Poll(std::optional<Clock::time_point> until) override {
    DWORD timeout = INFINITE;
    if (until) {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(*until - Clock::now());
      timeout = static_cast<DWORD>(std::clamp<std::int64_t>(left.count(), 0, 24 * 3600 * 1000));
    }
    const HANDLE waits[] = {input_.get(), stop_};
    const DWORD woke = ::WaitForMultipleObjects(2, waits, FALSE, timeout);
    Input input;
    if (AwaitControlEvent()) {
      // A control event handed the console back, and a handler of the program's took it: the
      // process goes on, and so does the run, on the console taken again and drawn afresh.
      const std::lock_guard lock(g_owner_mutex);
      if (finished_) throw std::runtime_error("the console is gone");
      Retake();
      input.change = Change::kResumed;
      input.held = layout_.too_small;
      return input;
    }
    const std::lock_guard lock(g_owner_mutex);
    if (handed_back_ || woke == WAIT_OBJECT_0 + 1) throw std::runtime_error("the console is gone");
    if (woke == WAIT_OBJECT_0) ReadInput(input);
    // A window made smaller or larger need not come as an event: the window is looked at too.
    View view;
    if (ViewOf(buffer_.get(), view) &&
        (view.cols() != layout_.cols || view.rows() != layout_.rows)) {
      input.change = Change::kResized;
    }
    if (input.change == Change::kResized) Relayout();
    input.held = layout_.too_small;
    return input;
  }

  // The console's mouse events on while the program has the driver on, and off again when it
  // turns it off; with the mouse left alone (ConsoleOptions::mouse false), nothing.
  void SetMouseReports(MouseReports reports) override {
    const std::lock_guard lock(g_owner_mutex);
    if (!options_.mouse || finished_ || reports == reports_) return;
    if (reports_ == MouseReports::kOff) {
      buttons_ = 0;  // what was held meanwhile is not known
      last_cell_.reset();
    }
    reports_ = reports;
    if (!handed_back_) ::SetConsoleMode(input_.get(), InputMode());
  }

  void Finish(const Frame& frame, bool program_ended) override {
    (void)program_ended;
    const std::lock_guard lock(g_owner_mutex);
    finished_ = true;
    if (handed_back_) return;
    Draw(frame);
    HandBackLocked();
  }

  // The control handler, on the thread the event came on: Ctrl+C, Ctrl+Break, the window
  // closed, the session ending. The recording is closed and the console handed back; the event
  // then goes on to the program's handlers and, if none takes it, to the last one
  // (EndOnControl), which ends the process. The run waits meanwhile (AwaitControlEvent). Called
  // with g_owner_mutex held.
  void StopLocked() {
    if (options_.recording != nullptr) options_.recording->EndAtOnce();
    HandBackLocked();
    if (control_thread_ == nullptr) {
      ::DuplicateHandle(::GetCurrentProcess(), ::GetCurrentThread(), ::GetCurrentProcess(),
                        &control_thread_, SYNCHRONIZE, FALSE, 0);
    }
    ::SetEvent(stop_);
  }

  bool handle_signals() const { return options_.handle_signals; }

 private:
  // Waits until the handlers of a control event that handed the console back are through: true
  // when one of the program's took the event (the process went on), false when there was none.
  bool AwaitControlEvent() {
    HANDLE thread = nullptr;
    {
      const std::lock_guard lock(g_owner_mutex);
      std::swap(thread, control_thread_);
      if (thread == nullptr) return false;
      ::ResetEvent(stop_);
    }
    ::WaitForSingleObject(thread, INFINITE);
    ::CloseHandle(thread);
    g_control_status = 0;  // taken: it ends nothing
    return true;
  }

  // The console taken again after the program's handler took a control event: the run's
  // screen buffer shown, the modes of the run, everything drawn afresh.
  void Retake() {
    if (!::SetConsoleActiveScreenBuffer(buffer_.get()))
      throw std::runtime_error("the console is gone");
    ::SetConsoleMode(input_.get(), InputMode());
    handed_back_ = false;
    Relayout();
  }

  // The console's state, then the run's own screen buffer made active, sized to the window.
  void Take() {
    input_ = OpenConsoleFile(L"CONIN$");
    original_ = OpenConsoleFile(L"CONOUT$");
    if (!input_.valid() || !original_.valid() || !::GetConsoleMode(input_.get(), &input_mode_) ||
        !::GetConsoleMode(original_.get(), &output_mode_)) {
      throw std::runtime_error("the process has no console");
    }
    have_modes_ = true;
    have_cursor_ = ::GetConsoleCursorInfo(original_.get(), &cursor_) != 0;
    title_.resize(1024);
    title_.resize(::GetConsoleTitleW(title_.data(), static_cast<DWORD>(title_.size())));
    stop_ = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    View view;
    if (stop_ == nullptr || !ViewOf(original_.get(), view)) {
      throw std::runtime_error("the console cannot be read");
    }
    buffer_ = Handle(::CreateConsoleScreenBuffer(GENERIC_READ | GENERIC_WRITE,
                                                 FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                                 CONSOLE_TEXTMODE_BUFFER, nullptr));
    if (!buffer_.valid()) throw std::runtime_error("the console cannot make a screen buffer");
    FitBuffer(view);
    CONSOLE_CURSOR_INFO hidden{cursor_.dwSize != 0 ? cursor_.dwSize : 25, FALSE};
    ::SetConsoleCursorInfo(buffer_.get(), &hidden);
    if (!::SetConsoleActiveScreenBuffer(buffer_.get())) {
      throw std::runtime_error("the console cannot show a screen buffer");
    }
    active_ = true;
    ::SetConsoleMode(input_.get(), InputMode());
    if (options_.handle_signals) ::SetConsoleCtrlHandler(OnControl, TRUE);
    Relayout();
  }

  // Keys one by one, window sizes as events, Ctrl+C as a control event; no selection with the
  // mouse (quick edit), which would hold the output and take the clicks; the mouse's events
  // while the program has its driver on.
  DWORD InputMode() const {
    return ENABLE_PROCESSED_INPUT | ENABLE_WINDOW_INPUT | ENABLE_EXTENDED_FLAGS |
           (reports_ != MouseReports::kOff ? ENABLE_MOUSE_INPUT : 0);
  }

  // The buffer as large as the window, so that it has no scroll bars and the window shows it
  // all.
  void FitBuffer(const View& view) {
    const COORD size{static_cast<SHORT>(view.cols()), static_cast<SHORT>(view.rows())};
    ::SetConsoleScreenBufferSize(buffer_.get(), size);
    const SMALL_RECT window{0, 0, static_cast<SHORT>(size.X - 1), static_cast<SHORT>(size.Y - 1)};
    ::SetConsoleWindowInfo(buffer_.get(), TRUE, &window);
  }

  // The layout for the window's size now; everything is written afresh.
  void Relayout() {
    View view;
    if (!ViewOf(buffer_.get(), view)) return;
    if (view.cols() != layout_.cols || view.rows() != layout_.rows) FitBuffer(view);
    ViewOf(buffer_.get(), view);
    view_ = view;
    layout_ = Layout::For(view.cols(), view.rows());
    // A view starts at the screen's top left and follows the next frame's work, all of the
    // screen counted as written.
    follow_.Resize(view.cols(), view.rows());
    followed_ = false;
    written_.clear();
  }

  void ReadInput(Input& input) {
    INPUT_RECORD records[128];
    DWORD count = 0;
    if (!::GetNumberOfConsoleInputEvents(input_.get(), &count) || count == 0) return;
    if (!::ReadConsoleInputW(input_.get(), records, 128, &count)) return;
    for (DWORD i = 0; i < count; ++i) {
      const INPUT_RECORD& r = records[i];
      if (r.EventType == WINDOW_BUFFER_SIZE_EVENT) {
        input.change = Change::kResized;
      } else if (r.EventType == KEY_EVENT) {
        const KEY_EVENT_RECORD& k = r.Event.KeyEvent;
        const std::optional<Key> key =
            ConsoleKey(k.bKeyDown != 0, k.wVirtualKeyCode, k.wVirtualScanCode,
                       static_cast<char16_t>(k.uChar.UnicodeChar), k.dwControlKeyState);
        if (key) input.keys.insert(input.keys.end(), std::max<WORD>(k.wRepeatCount, 1), *key);
      } else if (r.EventType == MOUSE_EVENT) {
        TakeMouse(r.Event.MouseEvent, input);
      }
      // Focus and menu events change nothing.
    }
  }

  // A mouse event of the console as the mouse reports a terminal sends, each on the PC's cell
  // under it (MouseOnScreen): the buttons that went down or up since the last event as presses
  // and releases, the wheel a step up or down, and (while the program follows every motion) a
  // move to another cell. The console tells which buttons are down, not which changed; a move
  // within a cell, and the horizontal wheel, are nothing.
  void TakeMouse(const MOUSE_EVENT_RECORD& m, Input& input) {
    if (reports_ == MouseReports::kOff) return;
    const DWORD keys = m.dwControlKeyState;
    MouseReport report;
    report.column = m.dwMousePosition.X - view_.window.Left + 1;
    report.row = m.dwMousePosition.Y - view_.window.Top + 1;
    report.modifiers = static_cast<std::uint8_t>(
        ((keys & SHIFT_PRESSED) ? kMouseShift : 0) |
        ((keys & (LEFT_ALT_PRESSED | RIGHT_ALT_PRESSED)) ? kMouseAlt : 0) |
        ((keys & (LEFT_CTRL_PRESSED | RIGHT_CTRL_PRESSED)) ? kMouseCtrl : 0));
    const auto send = [&](MouseAction action, MouseButton button) {
      report.action = action;
      report.button = button;
      if (const std::optional<MouseInput> in = MouseOnScreen(report, layout_)) {
        input.mouse.push_back(*in);
      }
    };
    if (m.dwEventFlags & MOUSE_HWHEELED) return;
    if (m.dwEventFlags & MOUSE_WHEELED) {
      // The wheel's turn is the high word, away from the user above zero.
      const auto delta = static_cast<SHORT>(HIWORD(m.dwButtonState));
      if (delta != 0) send(delta > 0 ? MouseAction::kWheelUp : MouseAction::kWheelDown, {});
      return;
    }
    // The console's button bits: the leftmost, the rightmost, the second from the left.
    constexpr std::pair<DWORD, MouseButton> kButtons[] = {
        {FROM_LEFT_1ST_BUTTON_PRESSED, MouseButton::kLeft},
        {RIGHTMOST_BUTTON_PRESSED, MouseButton::kRight},
        {FROM_LEFT_2ND_BUTTON_PRESSED, MouseButton::kMiddle}};
    const std::pair cell{m.dwMousePosition.X, m.dwMousePosition.Y};
    const bool moved = last_cell_ != cell;
    last_cell_ = cell;
    const DWORD down = m.dwButtonState & (FROM_LEFT_1ST_BUTTON_PRESSED | RIGHTMOST_BUTTON_PRESSED |
                                          FROM_LEFT_2ND_BUTTON_PRESSED);
    if ((m.dwEventFlags & MOUSE_MOVED) && moved && reports_ == MouseReports::kMotion) {
      MouseButton held = MouseButton::kLeft;  // as a terminal reports a motion with none held
      for (const auto& [bit, button] : kButtons) {
        if (down & buttons_ & bit) {
          held = button;
          break;
        }
      }
      send(MouseAction::kMove, held);
      pointer_moved_ = true;  // the driver's cursor follows the pointer: it holds the view
    }
    for (const auto& [bit, button] : kButtons) {
      if ((down ^ buttons_) & bit)
        send(down & bit ? MouseAction::kPress : MouseAction::kRelease, button);
    }
    buttons_ = down;
  }

  // In a view: it follows the frame's work, where the frame's cells differ from the last frame
  // drawn (all of them after a new layout), unless the pointer moved since, which holds it. A
  // frame the same as the last one counts only while the view settles or a focus waits, as the
  // terminal's writer counts the frames it draws.
  void ViewFollows(const Frame& frame) {
    if (followed_ && frame == followed_frame_ && !follow_.Pending()) return;
    std::optional<ViewFocus> focus;
    if (!std::exchange(pointer_moved_, false)) {
      CellSet written;
      for (int i = 0; i < kScreenCellCount; ++i) {
        const auto k = static_cast<std::size_t>(i);
        if (!followed_ || frame.cells[k] != followed_frame_.cells[k]) written.Add(i);
      }
      focus = FocusOf(frame, written);
    }
    follow_.Follow(focus);
    followed_frame_ = frame;
    followed_ = true;
    layout_.view_row = follow_.row();
    layout_.view_col = follow_.col();
  }

  // The window's cells as the frame wants them: the screen, the border ring around it where
  // there is room, the rest blank; in a window smaller than the screen, the part of it in the
  // view with the marks at its edges (ViewEdgeMark) in black on light grey; in a window too
  // small for that, the message.
  std::vector<CHAR_INFO> Cells(const Frame& frame) const {
    const int cols = layout_.cols, rows = layout_.rows;
    std::vector<CHAR_INFO> cells(static_cast<std::size_t>(cols * rows));
    const auto at = [&](int row, int col) -> CHAR_INFO& {  // 1-based
      return cells[static_cast<std::size_t>((row - 1) * cols + (col - 1))];
    };
    for (CHAR_INFO& c : cells) {
      c.Char.UnicodeChar = L' ';
      c.Attributes = AttributeOf(7, 0);
    }
    if (layout_.too_small) {
      for (const MessageLine& line : TooSmallMessage(layout_)) {
        for (std::size_t i = 0; i < line.text.size() && line.col + static_cast<int>(i) <= cols;
             ++i) {
          at(line.row, line.col + static_cast<int>(i)).Char.UnicodeChar =
              static_cast<WCHAR>(static_cast<unsigned char>(line.text[i]));
        }
      }
      return cells;
    }
    if (layout_.view) {
      const int row0 = layout_.view_row, col0 = layout_.view_col;
      for (int r = 0; r < rows; ++r) {
        for (int c = 0; c < cols; ++c) {
          CHAR_INFO& cell = at(r + 1, c + 1);
          if (const auto arrow = ViewEdgeMark(r, c, cols, rows, row0, col0)) {
            cell.Char.UnicodeChar = static_cast<WCHAR>(Cp437ToUnicode(*arrow));
            cell.Attributes = AttributeOf(0, 7);
            continue;
          }
          const CellLook look = LookOf(
              frame.cells[static_cast<std::size_t>((r + row0) * kScreenColumns + c + col0)], frame);
          cell.Char.UnicodeChar = static_cast<WCHAR>(Cp437ToUnicode(look.glyph));
          cell.Attributes = AttributeOf(look.fg, look.bg);
        }
      }
      return cells;
    }
    const WORD ring = AttributeOf(0, frame.border);
    for (int r = layout_.top - layout_.ring_rows; r < layout_.top + kScreenRows + layout_.ring_rows;
         ++r) {
      for (int c = layout_.left - layout_.ring_cols;
           c < layout_.left + kScreenColumns + layout_.ring_cols; ++c) {
        at(r, c).Attributes = ring;
      }
    }
    for (int r = 0; r < kScreenRows; ++r) {
      for (int c = 0; c < kScreenColumns; ++c) {
        const CellLook look =
            LookOf(frame.cells[static_cast<std::size_t>(r * kScreenColumns + c)], frame);
        CHAR_INFO& cell = at(layout_.top + r, layout_.left + c);
        cell.Char.UnicodeChar = static_cast<WCHAR>(Cp437ToUnicode(look.glyph));
        cell.Attributes = AttributeOf(look.fg, look.bg);
      }
    }
    return cells;
  }

  // Writes the cells that differ from what was written last, a rectangle a row: from the row's
  // first changed cell to its last.
  void Draw(const Frame& frame) {
    if (layout_.view) ViewFollows(frame);
    std::vector<CHAR_INFO> cells = Cells(frame);
    const int cols = layout_.cols, rows = layout_.rows;
    const bool all = written_.size() != cells.size();
    for (int r = 0; r < rows; ++r) {
      int first = cols, last = -1;
      for (int c = 0; c < cols; ++c) {
        const std::size_t i = static_cast<std::size_t>(r * cols + c);
        if (all || !(cells[i] == written_[i])) {
          first = std::min(first, c);
          last = c;
        }
      }
      if (last < 0) continue;
      SMALL_RECT region{
          static_cast<SHORT>(view_.window.Left + first), static_cast<SHORT>(view_.window.Top + r),
          static_cast<SHORT>(view_.window.Left + last), static_cast<SHORT>(view_.window.Top + r)};
      ::WriteConsoleOutputW(buffer_.get(), cells.data() + r * cols,
                            COORD{static_cast<SHORT>(cols), 1}, COORD{static_cast<SHORT>(first), 0},
                            &region);
    }
    written_.swap(cells);
  }

  void HandBack() {
    const std::lock_guard lock(g_owner_mutex);
    HandBackLocked();
  }

  // The console as it was: its own screen buffer shown, its modes, cursor and title.
  void HandBackLocked() {
    if (handed_back_) return;
    handed_back_ = true;
    if (active_) ::SetConsoleActiveScreenBuffer(original_.get());
    if (have_modes_) {
      ::SetConsoleMode(input_.get(), input_mode_);
      ::SetConsoleMode(original_.get(), output_mode_);
    }
    if (have_cursor_) ::SetConsoleCursorInfo(original_.get(), &cursor_);
    if (!title_.empty()) ::SetConsoleTitleW(title_.c_str());
  }

  ConsoleOptions options_;
  Handle input_, original_, buffer_;
  HANDLE stop_ = nullptr;  // set when the control handler has handed the console back
  DWORD input_mode_ = 0, output_mode_ = 0;
  bool have_modes_ = false, have_cursor_ = false, active_ = false;
  bool handed_back_ = false;
  bool finished_ = false;            // the run's last frame was shown
  HANDLE control_thread_ = nullptr;  // the thread of a control event that handed the console back
  CONSOLE_CURSOR_INFO cursor_{25, TRUE};
  std::wstring title_;
  Layout layout_{0, 0};
  View view_;
  std::vector<CHAR_INFO> written_;  // the window's cells as last written
  ScreenView follow_;               // in a view: where it stands, and how it follows the program
  bool followed_ = false;           // in a view: followed_frame_ is the last frame drawn
  bool pointer_moved_ = false;      // the pointer went to another cell since the last frame drawn
  Frame followed_frame_;            // in a view: the last frame drawn
  MouseReports reports_ = MouseReports::kOff;         // the mouse's events the console sends
  DWORD buttons_ = 0;                                 // the buttons down at the last mouse event
  std::optional<std::pair<SHORT, SHORT>> last_cell_;  // the console cell of the last one
};

// The status a control event ends the process with once a run has handed the console back, as
// a Linux run ends on the nearest signal, with 128 and its number: Ctrl+C and Ctrl+Break, the
// console's two ways to interrupt a program, as an interrupt (SIGINT, 130); the window closed
// or the user logging off as the terminal hanging up (SIGHUP, 129); the system shutting down as
// a request to end (SIGTERM, 143). Nothing for any other event.
std::optional<int> ControlEventStatus(DWORD event) {
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
      return 128 + 2;
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
      return 128 + 1;
    case CTRL_SHUTDOWN_EVENT:
      return 128 + 15;
    default:
      return std::nullopt;
  }
}

BOOL WINAPI OnControl(DWORD event) {
  const std::optional<int> status = ControlEventStatus(event);
  if (!status) return FALSE;
  const std::lock_guard lock(g_owner_mutex);
  if (g_owner != nullptr && g_owner->handle_signals()) {
    g_owner->StopLocked();
    g_control_status = *status;
  }
  return FALSE;
}

// The last handler before the system's own: a control event that a run handed the console back
// for, and that none of the program's handlers took, ends the process with its status. (The
// system's own would end it with a status of its own.)
BOOL WINAPI EndOnControl(DWORD event) {
  (void)event;
  if (const int status = g_control_status.exchange(0); status != 0) {
    ::ExitProcess(static_cast<UINT>(status));
  }
  return FALSE;
}

// Installed as the program starts, before any handler of the program's: handlers are asked in
// the reverse order of their installing, so it comes after all of them.
const bool g_end_on_control = ::SetConsoleCtrlHandler(EndOnControl, TRUE) != 0;

}  // namespace

std::optional<std::string> ConsoleProblem() {
  const Handle in = OpenConsoleFile(L"CONIN$");
  const Handle out = OpenConsoleFile(L"CONOUT$");
  DWORD mode = 0;
  if (!in.valid() || !out.valid() || !::GetConsoleMode(in.get(), &mode) ||
      !::GetConsoleMode(out.get(), &mode)) {
    return "the program must run in a console";
  }
  return std::nullopt;
}

std::unique_ptr<SessionBackend> OpenConsole(const ConsoleOptions& options) {
  return std::make_unique<ConsoleBackend>(options);
}

std::optional<std::string> LiveProblem(const LiveRequest& request) {
  if (request.stream != nullptr) return "a terminal over a stream is for POSIX hosts";
  return ConsoleProblem();
}

// The console whatever the request's descriptors are: a Windows process has one console.
std::unique_ptr<SessionBackend> OpenLive(const LiveRequest& request) {
  if (request.stream != nullptr) {
    throw std::runtime_error("a terminal over a stream is for POSIX hosts");
  }
  ConsoleOptions console;
  console.handle_signals = request.handle_signals;
  console.recording = request.recording;
  console.mouse = request.mouse;
  return OpenConsole(console);
}

}  // namespace kestrel::kestrel_internal
