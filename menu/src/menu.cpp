#include "kestrel/menu/menu.h"

#include <cstdint>
#include <string>
#include <string_view>

#include "kestrel/pc/console.h"
#include "kestrel/pc/mouse.h"
#include "kestrel/pc/platform.h"
#include "kestrel/screen/int16.h"
#include "kestrel/screen/screen.h"
#include "kestrel/window/detail/focus.h"
#include "kestrel/window/window.h"

namespace kestrel {

thread_local std::array<std::string, MenuCapacity + 1> MenuItem;
thread_local std::int16_t MenuCount = 0;
thread_local std::int16_t MenuStart = 0;
thread_local std::int16_t MenuChoice = 0;

namespace {

enum class Move { kUp, kDown, kChoose, kLeave, kNone };

// The key table, after an extended key has been reduced to its scan code: Up (72, "H"),
// Left (75, "K"), Down (80, "P") and Right (77, "M") arrive as those characters.
Move MoveFor(std::string_view key) {
  if (key.size() != 1) return Move::kNone;
  switch (key[0]) {
    case 'H':
    case 'K':
    case '-':
    case '8':
    case '4':
      return Move::kUp;
    case 'P':
    case 'M':
    case '+':
    case '2':
    case '6':
      return Move::kDown;
    case '\r':
      return Move::kChoose;
    case '\x1b':
      return Move::kLeave;
    default:
      return Move::kNone;
  }
}

// The item under the bar, if the table has it.
const std::string* ChosenItem() {
  if (MenuChoice < 1 || MenuChoice >= static_cast<int>(MenuItem.size())) return nullptr;
  return &MenuItem[static_cast<std::size_t>(MenuChoice)];
}

// What the bar's item is told as: its text, its place among the items and the menu's title
// ("Pop Screen 2, 2 of 5, MAIN MENU").
std::string ItemSaid() {
  const std::string* item = ChosenItem();
  std::string said = item != nullptr ? kestrel_internal::SpokenText(*item) : std::string();
  if (!said.empty()) said += ", ";
  said += std::to_string(MenuChoice) + " of " + std::to_string(MenuCount);
  const std::string title = kestrel_internal::TopWindowTitle();
  if (!title.empty()) said += ", " + title;
  return said;
}

// The first letter of the bar's item where it is written (centred as QPRINTC centres it), or
// the bar's first cell for an item with none; row 0 off the page.
kestrel_internal::CellPlace ItemPlace(const WindowRecord& w, std::int16_t bar_col) {
  const std::int64_t row = std::int64_t{w.row} + MenuChoice;
  std::int64_t col = bar_col;
  const std::string* item = ChosenItem();
  const std::string spoken = item != nullptr ? kestrel_internal::SpokenText(*item) : std::string();
  if (!spoken.empty()) {
    const int sum = ((w.col & 0xFF) + (I16(w.col + w.cols) & 0xFF)) & 0xFF;
    col = sum / 2 - static_cast<std::int64_t>(item->size() / 2) +
          static_cast<std::int64_t>(item->find(spoken.front()));
  }
  if (row < 1 || row > kScreenRows || col < 1 || col > kScreenColumns) return {};
  return {static_cast<int>(row), static_cast<int>(col)};
}

}  // namespace

void MakeMenu() {
  (void)ActiveMachine();  // with none, throw before any global changes
  if (MenuCount <= 0) {   // no item to choose: nothing drawn, no key read
    MenuChoice = 0;
    return;
  }
  const WindowRecord& w = TopWindow();
  const std::int16_t bar_col = I16(w.col + 1);
  const std::int16_t bar_cols = I16(w.cols - 2);
  const std::int16_t highlight = fnattr(0, 7);

  for (int i = 1; i <= MenuCount; ++i) {
    // Items past the table's room have no text: their rows can be highlighted, nothing written.
    if (i >= static_cast<int>(MenuItem.size())) break;
    QPRINTC(I16(w.row + i), w.col, I16(w.col + w.cols), MenuItem[static_cast<std::size_t>(i)],
            w.attr);
  }
  if (MenuChoice == 0) MenuChoice = MenuStart != 0 ? MenuStart : 1;

  // The mouse, where the program turned it on: the item under a press gets the bar (so does the
  // one under a drag), a release on the item the press was on chooses it, the wheel moves the
  // bar; anything outside the items does nothing.
  const bool mouse = MouseOn();
  bool held = false;              // the left button went down in the menu and is still down
  std::int16_t pressed_item = 0;  // the item under it since (0: none)
  const auto item_at = [&](const MouseEvent& e) -> std::int16_t {
    const int item = e.row() - w.row;
    if (item < 1 || item > MenuCount || e.col() < bar_col || e.col() >= bar_col + bar_cols)
      return 0;
    return I16(item);
  };

  for (;;) {
    QATTR(I16(w.row + MenuChoice), bar_col, 1, bar_cols, highlight);
    kestrel_internal::FocusOnItem(ItemSaid(), ItemPlace(w, bar_col));
    Move move = Move::kNone;
    std::int16_t to_item = 0;  // the item the mouse puts the bar on
    for (;;) {
      if (mouse && MouseEventWaiting()) {
        const MouseEvent e = *ReadMouseEvent();
        const std::int16_t item = item_at(e);
        const bool left = e.button == MouseButton::kLeft;
        if (e.action == MouseAction::kWheelUp) {
          move = Move::kUp;
        } else if (e.action == MouseAction::kWheelDown) {
          move = Move::kDown;
        } else if (e.action == MouseAction::kPress && left) {
          held = true;
          pressed_item = item;
          to_item = item;
        } else if (e.action == MouseAction::kMove && held) {
          pressed_item = item;
          to_item = item;
        } else if (e.action == MouseAction::kRelease && left) {
          if (held && item != 0 && item == pressed_item) {
            to_item = item;
            move = Move::kChoose;
          }
          held = false;
          pressed_item = 0;
        }
        if (move != Move::kNone || (to_item != 0 && to_item != MenuChoice)) break;
        to_item = 0;
        continue;
      }
      if (KeyWaiting()) {
        std::string key = ReadKey();
        if (key.size() == 2) key.erase(0, 1);
        move = MoveFor(key);
        break;
      }
    }
    QATTR(I16(w.row + MenuChoice), bar_col, 1, bar_cols, w.attr);
    if (to_item != 0) MenuChoice = to_item;
    switch (move) {
      case Move::kUp:
        MenuChoice = I16(MenuChoice - 1);
        break;
      case Move::kDown:
        MenuChoice = I16(MenuChoice + 1);
        break;
      case Move::kChoose:
        return;
      case Move::kLeave:
        MenuChoice = 0;
        return;
      case Move::kNone:
        break;
    }
    if (MenuChoice > MenuCount) MenuChoice = 1;
    if (MenuChoice < 1) MenuChoice = MenuCount;
  }
}

}  // namespace kestrel
