/// \file
/// The window manager: a stack of up to 30 windows over the text screen. Opening a window saves
/// the cells it and its shadow cover in one shared save buffer and draws it; removing the top
/// window puts them back. Titles, text and menus work on the top window, relative to its
/// top-left cell. All drawing goes through the cell routines (kestrel/screen/screen.h).
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace kestrel {

inline constexpr std::int16_t MaxWindows = 30;    ///< windows open at most
inline constexpr std::int16_t BufferSize = 8000;  ///< the highest index of ScreenBuffer

/// What the stack keeps of an open window.
struct WindowRecord {
  std::int16_t row = 0;          ///< top row
  std::int16_t col = 0;          ///< left column
  std::int16_t rows = 0;         ///< height, frame included, shadow not
  std::int16_t cols = 0;         ///< width, frame included, shadow not
  std::int16_t attr = 0;         ///< attribute of the fill and the frame
  std::int16_t frame = 0;        ///< frame style as given (recorded only)
  std::int16_t shadow = 0;       ///< 1 left, 2 right, anything else none
  std::int16_t bufferStart = 0;  ///< ScreenBuffer index of the first saved cell
  /// Records are equal when all their fields are.
  friend bool operator==(const WindowRecord&, const WindowRecord&) = default;
};

// The window stack belongs to the run in progress on this thread, as the active machine does:
// every thread has its own, and ResetToolkit (kestrel/menu/toolkit.h), which every run calls
// first, creates it afresh.

/// Number of open windows, which is also the level of the top window; 0: none open.
extern thread_local std::int16_t WindowLevel;
/// The saved cells of every open window, elements 0..BufferSize.
extern thread_local std::array<std::int16_t, BufferSize + 1> ScreenBuffer;
/// One record per level. Level 0 is never a window; opening the window at level k writes the
/// bufferStart of level k + 1, so the table has one level more than MaxWindows.
extern thread_local std::array<WindowRecord, MaxWindows + 2> Windows;

/// The rectangle a window saves and restores: the window with its shadow strip.
struct SavedArea {
  std::int16_t row;   ///< top row
  std::int16_t col;   ///< left column
  std::int16_t rows;  ///< height
  std::int16_t cols;  ///< width
};
/// The area a window with these measures and shadow (1 left, 2 right) saves.
SavedArea SavedAreaOf(std::int16_t row, std::int16_t col, std::int16_t rows, std::int16_t cols,
                      std::int16_t shadow);

/// The messages through the host's cursor output: an empty stack, and the two refusals.
inline constexpr std::string_view kNoWindowMessage = "NO WINDOW TO REMOVE";
inline constexpr std::string_view kTooManyWindowsMessage = "TOO MANY WINDOWS";  ///< 31st window
inline constexpr std::string_view kBufferFullMessage = "WINDOW BUFFER FULL";    ///< no room to save

/// Attribute from colour numbers: 16 x bg + fg, plus 112 when fg > 15 (16..31 blink).
constexpr std::int16_t fnattr(std::int16_t fg, std::int16_t bg) {
  return static_cast<std::int16_t>(16 * bg + fg + (fg > 15 ? 112 : 0));
}

/// A box filled with blanks in attr, framed in style 1..5 (any other style: no frame). Nothing is
/// drawn for a box of fewer than 3 rows or 3 columns.
void MakeBox(std::int16_t row, std::int16_t col, std::int16_t rows, std::int16_t cols,
             std::int16_t attr, std::int16_t frame);
/// Opens a window on top of the stack: records it, saves what it covers, draws it (at once, or
/// growing out of its centre with zoom 1) and its shadow (1 left, 2 right; none for a window of
/// negative size, or one whose saved area's measures wrap, as it saved nothing of the strips).
/// Refused, with a message and nothing changed, when 30 windows are open or the save buffer has
/// no room.
void MakeWindow(std::int16_t row, std::int16_t col, std::int16_t rows, std::int16_t cols,
                std::int16_t attr, std::int16_t frame, std::int16_t shadow, std::int16_t zoom);
/// Closes the top window and restores the cells it covered.
void RemoveWindow();
/// Writes a title on the top window: 1..3 top row left, centre, right; 4..6 the bottom row.
void TitleWindow(std::int16_t location, std::string_view title);
/// Writes text in the top window's colours at row and col counted from its top-left corner
/// (row 1, col 1 is the first cell inside the frame).
void PrtWindow(std::int16_t row, std::int16_t col, std::string_view text);
/// Writes text centred on a row of the top window, counted from its top-left corner.
void PrtCWindow(std::int16_t row, std::string_view text);
/// Blanks the top window's interior in its colours; the frame stays.
void ClearWindow();
/// Puts the cursor of cursor text at row and col counted from the top window's top-left corner.
void LocateWindow(std::int16_t row, std::int16_t col);

/// The top window's record (record 0, all zeros, when none is open).
const WindowRecord& TopWindow();

}  // namespace kestrel
