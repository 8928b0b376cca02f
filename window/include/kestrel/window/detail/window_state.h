/// \file
/// The window library's part of the toolkit's state (kestrel/menu/toolkit.h): created afresh,
/// moved aside and put back. Programs use ResetToolkit and ToolkitScope there.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "kestrel/window/detail/focus.h"
#include "kestrel/window/window.h"

namespace kestrel::kestrel_internal {

/// The frame slots: the set of the most recent framed box, one character string per position.
using FrameSlots = std::array<std::string, 8>;

/// The window library's state on a thread: the window stack, the save buffer, the window
/// records, the frame slots and the focus.
struct WindowState {
  std::int16_t level = 0;                                             ///< WindowLevel
  std::array<std::int16_t, BufferSize + 1> buffer{};                  ///< ScreenBuffer
  std::array<WindowRecord, MaxWindows + 2> windows{};                 ///< Windows
  FrameSlots frame_slots = {" ", " ", " ", " ", " ", " ", " ", " "};  ///< the frame slots
  FocusState focus;                                                   ///< what has the focus
};

/// No window open, every entry of the window table and of the save buffer 0, the frame slots
/// blank, nothing with the focus and nothing to announce.
void ResetWindowState();
/// The eight frame slots blank, as before the first framed box.
void ResetFrameSlots();
/// The thread's frame slots themselves.
FrameSlots& ThreadFrameSlots();
/// The thread's window state, moved out; a fresh one (ResetWindowState) is left in its place.
WindowState TakeWindowState();
/// Makes state the thread's window state; the one there before is dropped.
void PutWindowState(WindowState&& state) noexcept;

}  // namespace kestrel::kestrel_internal
