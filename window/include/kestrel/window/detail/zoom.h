/// \file
/// The geometry of a zooming window (MakeWindow with zoom 1, kestrel/window/window.h): the
/// boxes it draws on its way out of its centre. Programs never need them: they open windows.
#pragma once

#include <cstdint>
#include <vector>

namespace kestrel::kestrel_internal {

/// The boxes of a zoom, in drawing order: a box growing out of the window's centre by one row at
/// the top and bottom and up to four columns a side per step, the last one the window itself.
/// Empty for a window under 3 x 3 cells, which shows no box at any step.
struct Box {
  std::int16_t row;   ///< top row
  std::int16_t col;   ///< left column
  std::int16_t rows;  ///< height
  std::int16_t cols;  ///< width
  /// Boxes are equal when all four measures are.
  friend bool operator==(const Box&, const Box&) = default;
};
/// The zoom's boxes for a window with these measures.
std::vector<Box> ZoomSteps(std::int16_t row, std::int16_t col, std::int16_t rows,
                           std::int16_t cols);

}  // namespace kestrel::kestrel_internal
