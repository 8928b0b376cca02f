/*
 * Resets, takes out and puts back a thread's window state and menu globals together, so neither is
 * ever swapped without the other.
 */
#include "kestrel/menu/toolkit.h"

#include <utility>

#include "kestrel/menu/menu.h"
#include "kestrel/window/detail/window_state.h"

namespace kestrel {

void ResetToolkit() {
  kestrel_internal::ResetWindowState();
  MenuItem.fill({});
  MenuCount = MenuStart = MenuChoice = 0;
}

ToolkitState ToolkitState::Take() {
  ToolkitState state;
  state.window_ = kestrel_internal::TakeWindowState();
  state.menu_item_ = std::move(MenuItem);
  state.menu_count_ = MenuCount;
  state.menu_start_ = MenuStart;
  state.menu_choice_ = MenuChoice;
  // Has to come after the copies above, because it zeroes the counts; it also empties the
  // moved-from strings, whose contents are otherwise unspecified.
  ResetToolkit();
  return state;
}

void ToolkitState::Put() && noexcept {
  kestrel_internal::PutWindowState(std::move(window_));
  MenuItem = std::move(menu_item_);
  MenuCount = menu_count_;
  MenuStart = menu_start_;
  MenuChoice = menu_choice_;
}

}  // namespace kestrel
