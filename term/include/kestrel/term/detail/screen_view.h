/// \file
/// The part of the 80x25 screen that a terminal smaller than it shows, and how that part follows
/// where the program works: it moves only when the place of the work leaves it, by a jump that
/// brings that place well inside, and never again within the next frames it draws.
#pragma once

#include <cstdint>
#include <optional>

#include "kestrel/term/frame.h"

namespace kestrel::kestrel_internal {

/// Cells of the screen (0-based, inclusive) that a view keeps in sight.
struct ViewFocus {
  int top = 0;     ///< the first row
  int left = 0;    ///< the first column
  int bottom = 0;  ///< the last row
  int right = 0;   ///< the last column
};

/// Where the program works in frame, given the cells written since the frame shown before
/// (written): the mouse driver's text cursor where it is drawn; else the cells written on the
/// row written last (the row's latest stamp); none where nothing was written.
std::optional<ViewFocus> FocusOf(const Frame& frame, const CellSet& written);

/// The mark over the cell (r, c) of a view of cols x rows (0-based) whose top left cell is the
/// screen's (row, col): the CP437 arrow pointing at an edge with more of the screen beyond it,
/// up and down in the last column's top and bottom cells, left and right in the middle row's
/// first and last cells (the corners and edges, where a centred window's bar and text are least
/// often); none for any other cell, or an edge with nothing beyond.
std::optional<std::uint8_t> ViewEdgeMark(int r, int c, int cols, int rows, int row, int col);

/// A view of cols x rows of the screen, its top left cell at (row, col) of the screen.
class ScreenView {
 public:
  /// The frames drawn after a jump during which the view stays where it is.
  static constexpr int kSettleFrames = 3;
  /// A view of that size at the screen's top left corner.
  void Resize(int cols, int rows);
  /// The next frame drawn, whose work is at focus (none: nowhere new). The view moves in each
  /// direction where the latest focus is not whole in it once it has settled: the focus then
  /// centred there, as far as the screen goes. A focus that comes while it settles is followed
  /// when it has, if no other came meanwhile. True when it moved.
  bool Follow(const std::optional<ViewFocus>& focus);
  /// True while the view settles or a focus waits for it: frames that change nothing still
  /// count.
  bool Pending() const { return settle_ > 0 || pending_.has_value(); }
  int row() const { return row_; }  ///< the screen's row at the view's top (0-based)
  int col() const { return col_; }  ///< the screen's column at the view's left (0-based)

 private:
  int cols_ = 80, rows_ = 25;
  int row_ = 0, col_ = 0;
  int settle_ = 0;                    ///< frames still to draw before the view may move again
  std::optional<ViewFocus> pending_;  ///< the latest focus not yet followed
};

}  // namespace kestrel::kestrel_internal
