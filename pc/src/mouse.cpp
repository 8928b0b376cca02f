/*
 * Keeps the state of an emulated mouse driver and offers it to programs through free functions
 * that act on the active machine. Input enters at Deliver, which updates the pointer, buttons,
 * press and release counts and wheel, then queues an event. Programs read that state by polling or
 * by taking queued events. The two routes are separate: reading a count leaves the queue alone,
 * and taking an event leaves the counts alone.
 */
#include "kestrel/pc/mouse.h"

#include <algorithm>
#include <utility>

#include "kestrel/pc/platform.h"

namespace kestrel {

std::int16_t MouseDriver::Reset() {
  on_ = true;
  // One Show after a reset brings the counter to 0, the only value at which Reports asks for
  // motion.
  counter_ = -1;
  buttons_ = 0;
  min_x_ = 0;
  max_x_ = kMouseWidth - 1;
  min_y_ = 0;
  max_y_ = kMouseHeight - 1;
  // The limits must be set by now, because Place clamps to them.
  Place(kMouseWidth / 2, kMouseHeight / 2);
  pressed_ = {};
  released_ = {};
  wheel_ = 0;
  screen_mask_ = kDefaultScreenMask;
  cursor_mask_ = kDefaultCursorMask;
  queue_.clear();
  return kMouseButtons;
}

// Counts, wheel, position and the show counter survive; only held buttons and waiting events go.
void MouseDriver::Disable() {
  on_ = false;
  buttons_ = 0;
  queue_.clear();
}

void MouseDriver::Show() {
  // Stops at 0, so surplus calls are not saved up, while each Hide needs its own Show: from -2 it
  // takes two.
  if (counter_ < 0) ++counter_;
}

void MouseDriver::Hide() {
  if (counter_ > -32768) --counter_;
}

MouseState MouseDriver::Status() const {
  return {buttons_, x_, y_};
}

MouseButtonCount MouseDriver::Take(Counts& counts) {
  // The buttons are those held now, not at the counted press or release. Only the count is cleared
  // afterwards, so the last position can be read again.
  MouseButtonCount out{buttons_, counts.count, counts.x, counts.y};
  counts.count = 0;
  return out;
}

MouseButtonCount MouseDriver::Pressed(MouseButton button) {
  return Take(pressed_[static_cast<std::size_t>(button)]);
}

MouseButtonCount MouseDriver::Released(MouseButton button) {
  return Take(released_[static_cast<std::size_t>(button)]);
}

void MouseDriver::Place(int x, int y) {
  // std::clamp needs min <= max, which both limit setters ensure. The limits are never negative,
  // so the remainder below always rounds down to a cell start.
  x = std::clamp<int>(x, min_x_, max_x_);
  y = std::clamp<int>(y, min_y_, max_y_);
  // Text mode: the pointer stands on a cell, at its top left point.
  x_ = static_cast<std::int16_t>(x - x % kMouseCell);
  y_ = static_cast<std::int16_t>(y - y % kMouseCell);
}

void MouseDriver::SetPosition(std::int16_t x, std::int16_t y) {
  Place(x, y);
}

void MouseDriver::SetHorizontalLimits(std::int16_t min, std::int16_t max) {
  // Swapping before clamping keeps the pair ordered; Place then pulls the pointer inside the new
  // range.
  if (min > max) std::swap(min, max);
  min_x_ = std::clamp<std::int16_t>(min, 0, kMouseWidth - 1);
  max_x_ = std::clamp<std::int16_t>(max, 0, kMouseWidth - 1);
  Place(x_, y_);
}

void MouseDriver::SetVerticalLimits(std::int16_t min, std::int16_t max) {
  if (min > max) std::swap(min, max);
  min_y_ = std::clamp<std::int16_t>(min, 0, kMouseHeight - 1);
  max_y_ = std::clamp<std::int16_t>(max, 0, kMouseHeight - 1);
  Place(x_, y_);
}

std::int16_t MouseDriver::Wheel() {
  // Hands over the net steps since the last read and zeroes them: three up and one down give -2.
  return std::exchange(wheel_, std::int16_t{0});
}

void MouseDriver::SetTextCursor(std::uint16_t screen_mask, std::uint16_t cursor_mask) {
  screen_mask_ = screen_mask;
  cursor_mask_ = cursor_mask;
}

bool MouseDriver::TakeEvent(MouseEvent& event) {
  if (queue_.empty()) return false;
  event = queue_.front();
  queue_.pop_front();
  return true;
}

bool MouseDriver::Deliver(const MouseInput& input, MachineTime now) {
  // Input to a driver that is off is discarded but reported as accepted, and does not count as
  // dropped.
  if (!on_) return true;
  seen_ = true;
  ++come_;
  // Without a positive row and column the pointer stays put. Moving comes first so that counts and
  // the event record the new, clamped position.
  if (input.row > 0 && input.col > 0) Place(MouseXOfColumn(input.col), MouseYOfRow(input.row));
  const auto b = static_cast<std::size_t>(input.button);
  // The sum is made in int and then narrowed, so 32767 goes on to -32768.
  const auto wrap = [](std::int16_t n) { return static_cast<std::int16_t>(n + 1); };
  switch (input.action) {
    case MouseAction::kPress:
      buttons_ = static_cast<std::uint8_t>(buttons_ | MouseButtonBit(input.button));
      pressed_[b] = {wrap(pressed_[b].count), x_, y_};
      break;
    case MouseAction::kRelease:
      buttons_ = static_cast<std::uint8_t>(buttons_ & ~MouseButtonBit(input.button));
      released_[b] = {wrap(released_[b].count), x_, y_};
      break;
    case MouseAction::kWheelUp:
      wheel_ = static_cast<std::int16_t>(wheel_ - 1);
      break;
    case MouseAction::kWheelDown:
      wheel_ = wrap(wheel_);
      break;
    case MouseAction::kMove:
      break;
  }
  // Built after the switch, so a release event no longer shows its own button as held.
  const MouseEvent event{input.action, input.button, x_, y_, buttons_, input.modifiers, now};
  // A motion after a motion says only where the pointer is now.
  if (event.action == MouseAction::kMove && !queue_.empty() &&
      queue_.back().action == MouseAction::kMove) {
    // Merging comes before the size check, so a full queue ending in a motion still takes another.
    queue_.back() = event;
    return true;
  }
  if (queue_.size() >= kQueueSize) {
    // Only the event is lost; buttons, counts and wheel have already been updated.
    ++dropped_;
    return false;
  }
  queue_.push_back(event);
  return true;
}

MouseReports MouseDriver::Reports() const {
  if (!on_) return MouseReports::kOff;
  return counter_ == 0 ? MouseReports::kMotion : MouseReports::kButtons;
}

namespace {

// The active machine's driver, once the program's look at it is made (a question of the
// driver's, not a command): at_queue for a look at the event queue.
MouseDriver& LookedAt(bool at_queue) {
  Machine& machine = ActiveMachine();
  // The look precedes the caller's read, so the caller sees any change it makes to the driver.
  machine.LookAtMouse(at_queue);
  return machine.Mouse();
}

}  // namespace

std::int16_t MouseReset() {
  return ActiveMachine().Mouse().Reset();
}
void MouseDisable() {
  ActiveMachine().Mouse().Disable();
}
void MouseShow() {
  ActiveMachine().Mouse().Show();
}
void MouseHide() {
  ActiveMachine().Mouse().Hide();
}
MouseState MouseStatus() {
  return LookedAt(false).Status();
}
MouseButtonCount MousePressed(MouseButton button) {
  return LookedAt(false).Pressed(button);
}
MouseButtonCount MouseReleased(MouseButton button) {
  return LookedAt(false).Released(button);
}
void MouseSetPosition(std::int16_t x, std::int16_t y) {
  ActiveMachine().Mouse().SetPosition(x, y);
}
void MouseSetHorizontalLimits(std::int16_t min, std::int16_t max) {
  ActiveMachine().Mouse().SetHorizontalLimits(min, max);
}
void MouseSetVerticalLimits(std::int16_t min, std::int16_t max) {
  ActiveMachine().Mouse().SetVerticalLimits(min, max);
}
std::int16_t MouseWheel() {
  return LookedAt(false).Wheel();
}
void MouseSetTextCursor(std::uint16_t screen_mask, std::uint16_t cursor_mask) {
  ActiveMachine().Mouse().SetTextCursor(screen_mask, cursor_mask);
}
bool MouseOn() {
  // Asks the driver directly, so it does not count as a look.
  return ActiveMachine().Mouse().On();
}
bool MouseEventWaiting() {
  return LookedAt(true).EventWaiting();
}
std::optional<MouseEvent> ReadMouseEvent() {
  MouseEvent event;
  // A single look covers both the test for an event and its removal.
  if (!LookedAt(true).TakeEvent(event)) return std::nullopt;
  return event;
}

}  // namespace kestrel
