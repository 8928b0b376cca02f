/// \file
/// The mouse beside the keyboard: the mouse driver's services on the active machine, and the
/// driver itself (MouseDriver, a part of the Machine).
///
/// The driver works in its own coordinates: a plane of 640 x 200 points, on which a text cell
/// is 8 x 8 (row r, column c, both 1-based, at x = 8 (c - 1), y = 8 (r - 1)). In text mode it
/// keeps the pointer on a cell's top left point. Buttons are numbered as the driver numbers
/// them: 0 left, 1 right, 2 middle; a button mask has bit n for button n.
///
/// Nothing moves until a program resets the driver (MouseReset): before that every event is
/// ignored, and a live run leaves the terminal's mouse alone. The driver's services cost no
/// machine time: they read and write the driver's own memory. Its questions (MouseStatus,
/// MousePressed, MouseReleased, MouseWheel, MouseEventWaiting, ReadMouseEvent) are looks at the
/// mouse, as KeyWaiting is a look at the keyboard: one that follows another with nothing in
/// between (no access, no machine time), where neither found anything, is a wait for the mouse
/// (Machine::LookAtMouse). Machine time goes on to the next frame boundary there, where what
/// comes from outside arrives, so that a loop of the mouse alone waits as a key loop does: it is
/// presented, sleeps live until something comes, takes the key script's steps headless and
/// meets a time limit. The commands (MouseReset, MouseShow, MouseSetPosition, ...) and MouseOn
/// are no looks and no accesses: they leave a wait a wait.
///
/// The text cursor is the driver's software cursor: the cell under the pointer is shown as
/// (cell AND screen mask) XOR cursor mask, 77FFh and 7700h by default (the attribute's colours
/// inverted, blink and brightness cleared). It is drawn only where the screen is presented,
/// never in cell memory, and only while it is shown (the driver's counter at 0) and once the
/// driver has had its first event: a run that never sees the mouse looks exactly as without it.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <optional>

#include "kestrel/pc/cga.h"

namespace kestrel {

/// A button, as the driver numbers them.
enum class MouseButton : std::uint8_t {
  kLeft = 0,    ///< button 0, mask bit 0
  kRight = 1,   ///< button 1, mask bit 1
  kMiddle = 2,  ///< button 2, mask bit 2
};
/// The buttons the driver reports (MouseReset's answer).
inline constexpr std::int16_t kMouseButtons = 3;
/// The mask bit of a button.
constexpr std::uint8_t MouseButtonBit(MouseButton b) {
  return static_cast<std::uint8_t>(1u << static_cast<unsigned>(b));
}

/// What happened to the mouse.
enum class MouseAction : std::uint8_t {
  kMove,       ///< the pointer moved (with or without buttons held)
  kPress,      ///< a button went down
  kRelease,    ///< a button came up
  kWheelUp,    ///< the wheel turned one step away from the user
  kWheelDown,  ///< the wheel turned one step towards the user
};

/// Keys held with a mouse event, as the terminal or the page reports them.
inline constexpr std::uint8_t kMouseShift = 1;  ///< Shift
inline constexpr std::uint8_t kMouseAlt = 2;    ///< Alt (Meta)
inline constexpr std::uint8_t kMouseCtrl = 4;   ///< Ctrl

/// The driver's plane and a text cell on it.
inline constexpr std::int16_t kMouseWidth = 640;   ///< points across: x 0..639
inline constexpr std::int16_t kMouseHeight = 200;  ///< points down: y 0..199
inline constexpr std::int16_t kMouseCell = 8;      ///< a text cell is 8 x 8 points

/// The x of column col's cell (1-based).
constexpr std::int16_t MouseXOfColumn(int col) {
  return static_cast<std::int16_t>((col - 1) * kMouseCell);
}
/// The y of row row's cell (1-based).
constexpr std::int16_t MouseYOfRow(int row) {
  return static_cast<std::int16_t>((row - 1) * kMouseCell);
}
/// The column (1-based) of the cell under x.
constexpr std::int16_t MouseColumnOf(int x) {
  return static_cast<std::int16_t>(x / kMouseCell + 1);
}
/// The row (1-based) of the cell under y.
constexpr std::int16_t MouseRowOf(int y) {
  return static_cast<std::int16_t>(y / kMouseCell + 1);
}

/// A mouse event as it comes from outside (the terminal, the page, a key script): what happened
/// on which cell of the 80 x 25 page.
struct MouseInput {
  MouseAction action = MouseAction::kMove;  ///< what happened
  MouseButton button = MouseButton::kLeft;  ///< the button pressed or released
  int row = 0;                 ///< the cell's row, 1..25; 0 (with col 0): where the pointer is
  int col = 0;                 ///< the cell's column, 1..80
  std::uint8_t modifiers = 0;  ///< kMouseShift, kMouseAlt, kMouseCtrl
  /// Inputs are equal when every field is.
  friend bool operator==(const MouseInput&, const MouseInput&) = default;
};

/// An event as the driver keeps it in its queue.
struct MouseEvent {
  MouseAction action = MouseAction::kMove;  ///< what happened
  MouseButton button = MouseButton::kLeft;  ///< the button pressed or released
  std::int16_t x = 0;                       ///< where, in the driver's coordinates
  std::int16_t y = 0;                       ///< where, in the driver's coordinates
  std::uint8_t buttons = 0;                 ///< the buttons down after it, a mask
  std::uint8_t modifiers = 0;               ///< kMouseShift, kMouseAlt, kMouseCtrl
  MachineTime time = 0;                     ///< the machine time it came at
  /// The row of its cell, 1-based.
  std::int16_t row() const { return MouseRowOf(y); }
  /// The column of its cell, 1-based.
  std::int16_t col() const { return MouseColumnOf(x); }
  /// Events are equal when every field is.
  friend bool operator==(const MouseEvent&, const MouseEvent&) = default;
};

/// The pointer and the buttons now (the driver's status).
struct MouseState {
  std::uint8_t buttons = 0;  ///< the buttons down, a mask
  std::int16_t x = 0;        ///< the pointer, in the driver's coordinates
  std::int16_t y = 0;        ///< the pointer, in the driver's coordinates
  /// The row of its cell, 1-based.
  std::int16_t row() const { return MouseRowOf(y); }
  /// The column of its cell, 1-based.
  std::int16_t col() const { return MouseColumnOf(x); }
};

/// A button's presses or releases since the last question about them.
struct MouseButtonCount {
  std::uint8_t buttons = 0;  ///< the buttons down now, a mask
  std::int16_t count = 0;    ///< presses (or releases) since the last call, 16-bit wrapping
  std::int16_t x = 0;        ///< where the last of them was (0 when none ever was)
  std::int16_t y = 0;        ///< where the last of them was
  /// The row of its cell, 1-based.
  std::int16_t row() const { return MouseRowOf(y); }
  /// The column of its cell, 1-based.
  std::int16_t col() const { return MouseColumnOf(x); }
};

/// What a presenter should have the outside send: nothing (the driver is off), button presses
/// and releases, or those and every motion (while the cursor shows).
enum class MouseReports : std::uint8_t { kOff, kButtons, kMotion };

/// The mouse driver's state, a part of the Machine; its services are the functions below.
class MouseDriver {
 public:
  static constexpr int kQueueSize = 16;                        ///< events the driver's queue holds
  static constexpr std::uint16_t kDefaultScreenMask = 0x77FF;  ///< the text cursor's AND mask
  static constexpr std::uint16_t kDefaultCursorMask = 0x7700;  ///< the text cursor's XOR mask

  // --- The services (see the functions of the same names) ---
  /// Resets and turns on the driver; the number of buttons.
  std::int16_t Reset();
  /// Turns the driver off until the next Reset.
  void Disable();
  /// Counts the cursor's counter up, to at most 0 (shown).
  void Show();
  /// Counts the cursor's counter down (hidden below 0).
  void Hide();
  /// The pointer and the buttons.
  MouseState Status() const;
  /// Presses of button since the last call, and the place of the last.
  MouseButtonCount Pressed(MouseButton button);
  /// Releases of button since the last call, and the place of the last.
  MouseButtonCount Released(MouseButton button);
  /// Moves the pointer (kept within the limits).
  void SetPosition(std::int16_t x, std::int16_t y);
  /// The pointer's horizontal range (the smaller first, whichever order given).
  void SetHorizontalLimits(std::int16_t min, std::int16_t max);
  /// The pointer's vertical range.
  void SetVerticalLimits(std::int16_t min, std::int16_t max);
  /// Wheel steps since the last call: negative away from the user (up), positive towards.
  std::int16_t Wheel();
  /// The text cursor's masks.
  void SetTextCursor(std::uint16_t screen_mask, std::uint16_t cursor_mask);
  /// True when an event waits in the queue.
  bool EventWaiting() const { return !queue_.empty(); }
  /// Takes the oldest event from the queue; false when there is none.
  bool TakeEvent(MouseEvent& event);

  // --- Outside view ---
  /// An event comes at machine time now: the pointer, buttons and counts follow it, and it goes
  /// into the queue (a motion after a motion replaces it). Ignored while the driver is off.
  /// False when the queue was full and the event is dropped from it.
  bool Deliver(const MouseInput& input, MachineTime now);
  /// True between Reset and Disable.
  bool On() const { return on_; }
  /// The cursor's counter: 0 shown, below 0 hidden.
  int CursorCounter() const { return counter_; }
  /// True when the cursor is drawn where the screen is presented: on, shown, and some event
  /// came since the run began.
  bool CursorDrawn() const { return on_ && counter_ == 0 && seen_; }
  /// A cell as the cursor shows it: (cell AND screen mask) XOR cursor mask.
  std::uint16_t CursorOver(std::uint16_t cell) const {
    return static_cast<std::uint16_t>((cell & screen_mask_) ^ cursor_mask_);
  }
  /// What the outside should send now.
  MouseReports Reports() const;
  /// Events dropped so far because the queue was full.
  std::uint64_t EventsDropped() const { return dropped_; }
  /// Events that came while the driver was on, so far (those the full queue dropped too: the
  /// driver's state followed them).
  std::uint64_t EventsCome() const { return come_; }

 private:
  struct Counts {
    std::int16_t count = 0;
    std::int16_t x = 0, y = 0;
  };
  // x and y kept within the limits, on the top left point of a cell.
  void Place(int x, int y);
  MouseButtonCount Take(Counts& counts);

  bool on_ = false;
  bool seen_ = false;
  int counter_ = -1;
  std::int16_t x_ = 0, y_ = 0;
  std::uint8_t buttons_ = 0;
  std::int16_t min_x_ = 0, max_x_ = kMouseWidth - 1, min_y_ = 0, max_y_ = kMouseHeight - 1;
  std::array<Counts, kMouseButtons> pressed_{}, released_{};
  std::int16_t wheel_ = 0;
  std::uint16_t screen_mask_ = kDefaultScreenMask, cursor_mask_ = kDefaultCursorMask;
  std::deque<MouseEvent> queue_;
  std::uint64_t dropped_ = 0;
  std::uint64_t come_ = 0;
};

// --- The services, on the active machine (kestrel/pc/platform.h) ---

/// Resets the driver and turns it on: the cursor hidden (counter -1) with the default masks,
/// the pointer in the middle of the plane, the whole plane as limits, the counts and the
/// queue emptied. Returns the number of buttons (kMouseButtons). While it is on, a live run
/// has the terminal send its mouse reports.
std::int16_t MouseReset();
/// Turns the driver off until the next MouseReset: no events, no cursor, and a live run has
/// the terminal stop sending mouse reports.
void MouseDisable();
/// Shows the text cursor: the counter counts up, to at most 0; shown at 0.
void MouseShow();
/// Hides the text cursor: the counter counts down; each MouseHide needs a MouseShow to undo.
void MouseHide();
/// The pointer and the buttons down.
MouseState MouseStatus();
/// The presses of button since the last call (the count starts again at 0), where the last was.
MouseButtonCount MousePressed(MouseButton button);
/// The releases of button since the last call, where the last was.
MouseButtonCount MouseReleased(MouseButton button);
/// Puts the pointer at x, y (kept within the limits, on a cell's top left point).
void MouseSetPosition(std::int16_t x, std::int16_t y);
/// The pointer's horizontal range, x from min to max (swapped if given the other way round);
/// the pointer moves into it.
void MouseSetHorizontalLimits(std::int16_t min, std::int16_t max);
/// The pointer's vertical range, y from min to max.
void MouseSetVerticalLimits(std::int16_t min, std::int16_t max);
/// Wheel steps since the last call: negative up (away from the user), positive down.
std::int16_t MouseWheel();
/// The text cursor's screen (AND) and cursor (XOR) masks on the cell's character and attribute.
void MouseSetTextCursor(std::uint16_t screen_mask, std::uint16_t cursor_mask);
/// True when the driver is on (reset and not disabled).
bool MouseOn();
/// True when an event waits in the driver's queue; takes nothing, and costs no time unless the
/// look is a wait (see the head of this file).
bool MouseEventWaiting();
/// The oldest event of the queue, removed from it; no value when none waits.
std::optional<MouseEvent> ReadMouseEvent();

}  // namespace kestrel
