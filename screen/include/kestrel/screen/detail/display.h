/// \file
/// Where the cell routines (kestrel/screen/screen.h) find the screen: the adapter that the
/// current video mode selects, and the byte offset of a cell in its memory. Programs never need
/// them: they draw with the cell routines.
#pragma once

#include <cstdint>

namespace kestrel::kestrel_internal {

/// The cell memory, status port and column count of the current video mode.
struct Display {
  std::uint16_t segment;      ///< cell memory segment: B800h or B000h
  std::uint16_t status_port;  ///< status register: 3DAh or 3BAh
  std::uint16_t columns;      ///< columns of a text row
};

/// Chooses the display from the current mode: mode 7 the monochrome adapter, any other mode the
/// colour adapter. Every routine does this afresh on every call.
Display SelectDisplay();
/// Byte offset of cell (row, col), in 16-bit unsigned arithmetic.
std::uint16_t CellOffset(const Display& display, std::int16_t row, std::int16_t col);

}  // namespace kestrel::kestrel_internal
