/*
 * Keeps the thread's stack of text windows and draws on it. Opening a window copies the cells
 * under it and its shadow into a run of the shared save buffer, then paints; removing it works out
 * the same rectangle from the record and copies that run back, so windows close in the reverse
 * order of opening. Titles, text and clearing take their position and colours from the top record.
 * Changes to what the top window shows are also noted in the focus state, which is announced
 * later.
 */
#include "kestrel/window/window.h"

#include <algorithm>
#include <utility>

#include "kestrel/pc/console.h"
#include "kestrel/pc/platform.h"
#include "kestrel/screen/int16.h"
#include "kestrel/screen/screen.h"
#include "kestrel/window/detail/focus.h"
#include "kestrel/window/detail/window_state.h"
#include "kestrel/window/detail/zoom.h"

namespace kestrel {

using kestrel_internal::Box;
using kestrel_internal::FocusOnTopWindow;
using kestrel_internal::ThreadFocus;

thread_local std::int16_t WindowLevel = 0;
thread_local std::array<std::int16_t, BufferSize + 1> ScreenBuffer{};
thread_local std::array<WindowRecord, MaxWindows + 2> Windows{};

namespace {

// Negative measures count as 0, so such an area needs no room. The product is taken in 32 bits,
// where even 32767 x 32767 fits.
std::int32_t CellCount(const SavedArea& a) {
  return std::max<std::int32_t>(a.rows, 0) * std::max<std::int32_t>(a.cols, 0);
}

// The run of the save buffer that begins at start (empty when start lies past its end).
std::span<std::int16_t> SaveRun(std::int16_t start) {
  // A start of exactly BufferSize + 1 is allowed and gives an empty run; anything beyond it would
  // make subspan undefined.
  if (start < 0 || start > BufferSize + 1) return {};
  return std::span<std::int16_t>(ScreenBuffer).subspan(static_cast<std::size_t>(start));
}

// A shadow's strips lie inside the saved area only when the area's measures are the window's
// plus the strip without a 16-bit wrap: a window of negative size, or one so large that the
// sums wrap, saves nothing of where its strips would go, and gets no shadow drawn.
bool ShadowSaved(std::int16_t rows, std::int16_t cols) {
  return rows >= 0 && cols >= 0 && rows + 1 <= INT16_MAX && cols + 2 <= INT16_MAX;
}

}  // namespace

// Works in int and narrows only the finished boxes. For a 5 x 20 window at row 5, column 10, widen
// is min(20 / 5 + 1, 4) = 4 and the boxes are 3 x 8 at (6, 16), 5 x 16 at (5, 12) and 5 x 20 at
// (5, 10). With an even height the first box is only 2 rows high, and MakeBox draws nothing for
// it.
std::vector<Box> kestrel_internal::ZoomSteps(std::int16_t row, std::int16_t col, std::int16_t rows,
                                             std::int16_t cols) {
  std::vector<Box> boxes;
  if (rows <= 2 || cols <= 2) return boxes;  // also keeps the division below safe
  const int bottom = row + rows;             // the row just below the window
  const int right = col + cols;              // the column just right of it
  int t = row + rows / 2;
  int b = bottom - rows / 2;
  int l = col + cols / 2;
  int r = right - cols / 2;
  const int widen = std::min(cols / rows + 1, 4);
  do {
    if (t > row) --t;
    if (b < bottom) ++b;
    if (l > col) l -= widen;
    // A step can overshoot the edge; without the clamps here and on r the exit test, which asks
    // for equality, might never hold.
    if (l < col) l = col;
    if (r < right) r += widen;
    if (r > right) r = right;
    boxes.push_back({I16(t), I16(l), I16(b - t), I16(r - l)});
  } while (!(t == row && b == bottom && l == col && r == right));
  return boxes;
}

// A shadow adds one row below and two columns at its side; only a left shadow moves the area's
// origin. MakeWindow and RemoveWindow must both use this, or the cells would go back to other
// places.
SavedArea SavedAreaOf(std::int16_t row, std::int16_t col, std::int16_t rows, std::int16_t cols,
                      std::int16_t shadow) {
  switch (shadow) {
    case 1:
      return {row, I16(col - 2), I16(rows + 1), I16(cols + 2)};
    case 2:
      return {row, col, I16(rows + 1), I16(cols + 2)};
    default:
      return {row, col, rows, cols};
  }
}

namespace kestrel_internal {

void ResetWindowState() {
  WindowLevel = 0;
  ScreenBuffer.fill(0);
  // This also sets the bufferStart of level 1 to 0, where the first window's run begins.
  Windows.fill(WindowRecord{});
  ResetFrameSlots();
  ThreadFocus() = FocusState{};
}

WindowState TakeWindowState() {
  WindowState state;
  state.level = WindowLevel;
  state.buffer = ScreenBuffer;
  state.windows = Windows;
  state.frame_slots = std::move(ThreadFrameSlots());
  state.focus = std::move(ThreadFocus());
  // Must follow the moves: it gives the moved-from strings a definite value again.
  ResetWindowState();
  return state;
}

void PutWindowState(WindowState&& state) noexcept {
  WindowLevel = state.level;
  ScreenBuffer = state.buffer;
  Windows = state.windows;
  ThreadFrameSlots() = std::move(state.frame_slots);
  ThreadFocus() = std::move(state.focus);
}

}  // namespace kestrel_internal

const WindowRecord& TopWindow() {
  // WindowLevel is a public variable, so a level outside the table falls back to record 0.
  if (WindowLevel < 0 || WindowLevel > MaxWindows) return Windows[0];
  return Windows[static_cast<std::size_t>(WindowLevel)];
}

void MakeWindow(std::int16_t row, std::int16_t col, std::int16_t rows, std::int16_t cols,
                std::int16_t attr, std::int16_t frame, std::int16_t shadow, std::int16_t zoom) {
  (void)ActiveMachine();  // with none, throw before the stack changes
  const SavedArea area = SavedAreaOf(row, col, rows, cols, shadow);
  const std::int32_t saved = CellCount(area);
  if (WindowLevel < 0 || WindowLevel >= MaxWindows) {
    PrintLine(kTooManyWindowsMessage);
    return;
  }
  // The start was written when the level below was opened, and removal leaves it, so a window
  // reopened at this level reuses the same run.
  const std::int16_t start = Windows[static_cast<std::size_t>(WindowLevel) + 1].bufferStart;
  if (start < 0 || start + saved > BufferSize + 1) {
    PrintLine(kBufferFullMessage);
    return;
  }

  ++WindowLevel;
  const auto level = static_cast<std::size_t>(WindowLevel);
  // With start 0 and 242 saved cells the next level starts at 485. The sum is at most 16003, so it
  // cannot wrap, and a start past the buffer's end makes the next opening fail the room check. At
  // level 30 this writes the table's last entry, 31.
  Windows[level + 1].bufferStart = I16(start + 2 * saved + 1);
  WindowRecord& w = Windows[level];
  w.row = row;
  w.col = col;
  w.rows = rows;
  w.cols = cols;
  w.attr = attr;
  w.frame = frame;
  // Recorded even when no shadow gets drawn, since RemoveWindow needs it to find the saved area
  // again.
  w.shadow = shadow;
  ThreadFocus().titles[level].clear();  // a window opens with no title
  FocusOnTopWindow();
  // Has to come before any drawing, which overwrites these cells. One save serves the whole zoom,
  // as its boxes stay inside the window.
  QSAVE(area.row, area.col, area.rows, area.cols, SaveRun(w.bufferStart));

  if (zoom == 1) {
    for (const Box& box : kestrel_internal::ZoomSteps(row, col, rows, cols)) {
      MakeBox(box.row, box.col, box.rows, box.cols, attr, frame);
    }
  } else {
    MakeBox(row, col, rows, cols, attr, frame);
  }

  if (!ShadowSaved(rows, cols)) return;
  if (shadow == 1) {
    // The side strip starts one row down and the bottom strip is shifted two columns, which gives
    // the offset look. Both lie within the area saved above.
    QFILL(I16(row + 1), I16(col - 2), I16(rows - 1), 2, 32, 0);
    QFILL(I16(row + rows), I16(col - 2), 1, cols, 32, 0);
  } else if (shadow == 2) {
    QFILL(I16(row + 1), I16(col + cols), I16(rows - 1), 2, 32, 0);
    QFILL(I16(row + rows), I16(col + 2), 1, cols, 32, 0);
  }
}

void RemoveWindow() {
  if (WindowLevel <= 0) {
    PrintLine(kNoWindowMessage);
    return;
  }
  const WindowRecord& w = TopWindow();
  const SavedArea area = SavedAreaOf(w.row, w.col, w.rows, w.cols, w.shadow);
  QREST(area.row, area.col, area.rows, area.cols, SaveRun(w.bufferStart));
  // TopWindow tolerates a level above the table, but the titles must not be indexed with it.
  if (WindowLevel <= MaxWindows)
    ThreadFocus().titles[static_cast<std::size_t>(WindowLevel)].clear();
  --WindowLevel;
  FocusOnTopWindow();  // the window below, or none
}

void TitleWindow(std::int16_t location, std::string_view title) {
  const WindowRecord& w = TopWindow();
  const auto len = static_cast<int>(std::min<std::size_t>(title.size(), 0x7FFF));
  const std::int16_t top = w.row;
  const std::int16_t bottom = I16(w.row + w.rows - 1);
  const std::int16_t left = I16(w.col + 2);
  // Leaves the corner and one more cell free, as left does: in a window at column 10, 20 wide, a
  // 5-character title takes columns 23 to 27 of 10 to 29.
  const std::int16_t right = I16(w.col + w.cols - len - 2);
  const std::int16_t last = I16(w.col + w.cols - 1);
  switch (location) {
    case 1:
      QPRINT(top, left, title, w.attr);
      break;
    case 2:
      QPRINTC(top, w.col, last, title, w.attr);
      break;
    case 3:
      QPRINT(top, right, title, w.attr);
      break;
    case 4:
      QPRINT(bottom, left, title, w.attr);
      break;
    case 5:
      QPRINTC(bottom, w.col, last, title, w.attr);
      break;
    case 6:
      QPRINT(bottom, right, title, w.attr);
      break;
    default:
      return;  // nothing written
  }
  if (WindowLevel >= 0 && WindowLevel <= MaxWindows) {
    // Kept as passed in; brackets and blanks are stripped only when it is announced.
    ThreadFocus().titles[static_cast<std::size_t>(WindowLevel)].assign(title);
  }
  FocusOnTopWindow();
}

void PrtWindow(std::int16_t row, std::int16_t col, std::string_view text) {
  const WindowRecord& w = TopWindow();
  QPRINT(I16(w.row + row), I16(w.col + col), text, w.attr);
  FocusOnTopWindow();
}

void PrtCWindow(std::int16_t row, std::string_view text) {
  const WindowRecord& w = TopWindow();
  QPRINTC(I16(w.row + row), w.col, I16(w.col + w.cols), text, w.attr);
  FocusOnTopWindow();
}

void ClearWindow() {
  const WindowRecord& w = TopWindow();
  // Leaves out the outermost ring of cells whatever the frame style, so an unframed window keeps
  // its edge cells too.
  QFILL(I16(w.row + 1), I16(w.col + 1), I16(w.rows - 2), I16(w.cols - 2), 32, w.attr);
  FocusOnTopWindow();
}

void LocateWindow(std::int16_t row, std::int16_t col) {
  const WindowRecord& w = TopWindow();
  SetCursor(I16(w.row + row), I16(w.col + col));
}

}  // namespace kestrel
