/// \file
/// The point-and-shoot menu inside the top window.
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace kestrel {

/// Room for as many items as a full-screen window has interior rows.
inline constexpr std::int16_t MenuCapacity = 23;

// The menu globals belong to the run in progress on this thread, like the window stack;
// ResetToolkit (kestrel/menu/toolkit.h) empties them.

/// Item texts from element 1; element i stands on interior row i of the window.
extern thread_local std::array<std::string, MenuCapacity + 1> MenuItem;
extern thread_local std::int16_t MenuCount;  ///< number of items
/// Item highlighted first when MenuChoice is 0 (0: item 1).
extern thread_local std::int16_t MenuStart;
/// At the call: 0 or the first item; on return: the choice, or 0 after Escape.
extern thread_local std::int16_t MenuChoice;

/// Writes the items centred in the top window, puts the bar (attribute 112) on the item that
/// MenuChoice or MenuStart names, and moves it with Up, Left, "-", "8", "4" and Down, Right,
/// "+", "2", "6", wrapping at both ends, until Enter (choose) or Escape (MenuChoice 0). With
/// MenuCount 0 or less it returns at once with MenuChoice 0, drawing nothing and reading no key.
/// Where the program has the mouse on (MouseReset, kestrel/pc/mouse.h), the menu answers it
/// too: a left press on an item puts the bar there (as does dragging over the items), a release
/// on the item the press was on chooses it (as moving the bar there and pressing Enter), the
/// wheel moves the bar up or down as Up and Down do; presses and releases elsewhere (outside
/// the window, on its frame) do nothing. With the mouse off, or no mouse event, nothing differs.
void MakeMenu();

}  // namespace kestrel
