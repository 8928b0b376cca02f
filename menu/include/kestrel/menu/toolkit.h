/// \file
/// The toolkit's state as a whole: the window stack and save buffer, the window records, the
/// frame slots, the menu globals and what has the focus (what a screen reader is told). They belong
/// to the run in progress on this thread (every thread has its own, as it has its own active
/// machine), so runs on different threads never see each other's windows or menus; a run on a
/// thread that has windows open already keeps them aside for its length (ToolkitScope).
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <utility>

#include "kestrel/menu/menu.h"
#include "kestrel/window/detail/window_state.h"

namespace kestrel {

/// Creates the toolkit's state afresh, as a program finds it at its start: no window open
/// (`WindowLevel` 0), every element of `ScreenBuffer` and every window record 0, the frame slots
/// blank, every `MenuItem` empty and `MenuCount`, `MenuStart`, `MenuChoice` 0, nothing with the
/// focus and nothing to announce. Every run starts
/// with it (kestrel/run/run.h); a program or test that drives the toolkit itself calls it first.
/// Needs no machine.
void ResetToolkit();

/// The whole of a thread's toolkit state, held aside: `WindowLevel`, `ScreenBuffer`, `Windows`,
/// the frame slots, the focus, `MenuItem`, `MenuCount`, `MenuStart` and `MenuChoice`. A default one
/// is the state that ResetToolkit creates.
class ToolkitState {
 public:
  ToolkitState() = default;

  /// The thread's toolkit state, moved out; a fresh one (ResetToolkit) is left in its place.
  static ToolkitState Take();
  /// Makes this the thread's toolkit state; the one there before is dropped.
  void Put() && noexcept;

 private:
  kestrel_internal::WindowState window_;
  std::array<std::string, MenuCapacity + 1> menu_item_{};
  std::int16_t menu_count_ = 0;
  std::int16_t menu_start_ = 0;
  std::int16_t menu_choice_ = 0;
};

/// A fresh toolkit for as long as it lives, then the one before it back: constructing it moves
/// the thread's toolkit state aside and creates it afresh (as ResetToolkit does); destroying it
/// puts the state from before back exactly, however the scope ends, so that the windows a
/// caller had open can be removed afterwards as if nothing had happened in between. Every run
/// holds one (kestrel/run/run.h).
class ToolkitScope {
 public:
  /// Moves the thread's toolkit state aside and starts a fresh one.
  ToolkitScope() : saved_(ToolkitState::Take()) {}
  /// Puts back the toolkit state from before the scope.
  ~ToolkitScope() { std::move(saved_).Put(); }
  ToolkitScope(const ToolkitScope&) = delete;
  ToolkitScope& operator=(const ToolkitScope&) = delete;

 private:
  ToolkitState saved_;
};

}  // namespace kestrel
