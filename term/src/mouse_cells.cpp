/*
 * Translates a mouse report from terminal cells to the screen's 1-based cells, undoing the
 * layout's centring or view offset.
 */
#include "kestrel/term/detail/mouse_cells.h"

#include <algorithm>

#include "kestrel/pc/screen_cells.h"

namespace kestrel::kestrel_internal {

std::optional<MouseInput> MouseOnScreen(const MouseReport& report, const Layout& layout) {
  if (layout.too_small) return std::nullopt;
  MouseInput in;
  in.action = report.action;
  in.button = report.button;
  in.modifiers = report.modifiers;
  // In a view, the terminal's first cell shows the screen's cell at (view_row, view_col).
  in.row = report.row - layout.top + 1 + (layout.view ? layout.view_row : 0);
  // On a 120-column terminal left is 21, so column 21 gives 1 and the border ring gives 0 or less.
  in.col = report.column - layout.left + 1 + (layout.view ? layout.view_col : 0);
  const bool on_screen =
      in.row >= 1 && in.row <= kScreenRows && in.col >= 1 && in.col <= kScreenColumns;
  // Off the screen only a release survives, moved to the nearest edge cell, so a drag that ends
  // outside still ends.
  if (!on_screen) {
    if (report.action != MouseAction::kRelease) return std::nullopt;
    in.row = std::clamp(in.row, 1, kScreenRows);
    in.col = std::clamp(in.col, 1, kScreenColumns);
  }
  return in;
}

}  // namespace kestrel::kestrel_internal
