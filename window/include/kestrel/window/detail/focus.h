/// \file
/// What has the toolkit's focus, told to those who cannot see the screen: the menu's highlighted
/// item, or else the top window with its title and its text. The toolkit's routines note each
/// change (MakeWindow, RemoveWindow, TitleWindow, PrtWindow, PrtCWindow, ClearWindow, the bar of
/// MakeMenu); a run takes one short announcement where the program waits (a key wait, a pause,
/// the end), so that several changes between two waits are told once, and a change is told
/// once however often the program looks at the keyboard after it. The focus is part of the
/// toolkit's state (WindowState): thread_local, created afresh by ResetToolkit, held aside by
/// ToolkitState. Nothing here touches the machine or costs machine time.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "kestrel/pc/machine.h"
#include "kestrel/pc/screen_cells.h"
#include "kestrel/window/window.h"

namespace kestrel::kestrel_internal {

/// The most characters an announcement has: a longer one is cut at a blank and ends in "…".
inline constexpr std::size_t kMostAnnounced = 80;

/// A cell of the page, 1-based.
struct CellPlace {
  int row = 0;  ///< 1..25
  int col = 0;  ///< 1..80
  /// Places are equal when row and column are.
  friend bool operator==(const CellPlace&, const CellPlace&) = default;
};

/// The toolkit's focus on a thread.
struct FocusState {
  /// Each level's title: the last one TitleWindow wrote on the window there, as written.
  std::array<std::string, MaxWindows + 2> titles{};
  /// The menu's bar as announced (code page 437); empty while the focus is the top window.
  std::string item;
  CellPlace item_place;  ///< the first letter of the bar's item (row 0: off the page)
  bool changed = false;  ///< the focus changed since an announcement was last taken
};

/// The thread's focus itself.
FocusState& ThreadFocus();

/// The top window changed (opened, removed, given a title or text, cleared): the focus is the
/// top window, to be told at the next wait.
void FocusOnTopWindow();
/// The menu's bar stands on an item: what to announce of it (code page 437) and the place of its
/// first letter. A change only when the focus was elsewhere or on another item.
void FocusOnItem(std::string_view announcement, CellPlace first_letter);

/// Text as it is told (code page 437): every code that is no letter, digit or sign (blanks, the
/// pictures of codes 1..31, shades, lines and blocks) a blank, runs of blanks one, none at
/// either end.
std::string SpokenText(std::string_view cp437);
/// A title as it is told: SpokenText without the brackets around it ("[ MAIN MENU ]" is
/// "MAIN MENU").
std::string SpokenTitle(std::string_view cp437);
/// The top window's title as it is told; empty when it has none.
std::string TopWindowTitle();

/// The focus as one announcement (UTF-8, at most kMostAnnounced characters) when it changed
/// since the last one taken, and nothing after it until it changes again; none when it did not
/// change or has nothing to say (no window open, a window with neither title nor text). A
/// window is told by its title and the text inside its frame, read from the machine's page
/// (its frame never; the page is read only then, at no machine time); the bar by its item, its
/// place ("2 of 5") and its window's title.
std::optional<std::string> TakeAnnouncement(const Machine& machine);

/// Where a screen reader that reads at the cursor should find it on page: the first letter of
/// the bar's item, or the cell after the last text inside the top window; none when neither
/// is there.
std::optional<CellPlace> ReadingPlace(const ScreenCells& page);

}  // namespace kestrel::kestrel_internal
