/// \file
/// The 80x25 text screen as every layer sees it: the page of cells the toolkit draws on, its
/// cells as one value each, and the ring of the border colour that is shown around it.
#pragma once

#include <array>
#include <cstdint>

namespace kestrel {

/// The screen page that the toolkit draws on: 25 rows of 80 two-byte cells from offset 0.
inline constexpr int kScreenRows = 25;
inline constexpr int kScreenColumns = 80;                              ///< cells in a row
inline constexpr int kScreenCellCount = kScreenRows * kScreenColumns;  ///< 2,000 cells
inline constexpr std::uint16_t kRowBytes = 160;                        ///< bytes of one row
inline constexpr std::uint16_t kPageBytes = 4000;                      ///< bytes of the page

/// Every cell of the page, row by row: character in the low byte, attribute in the high byte.
using ScreenCells = std::array<std::uint16_t, kScreenCellCount>;

/// The cell at a 1-based row and column of the page.
constexpr std::uint16_t CellOf(const ScreenCells& cells, int row, int col) {
  return cells[static_cast<std::size_t>((row - 1) * kScreenColumns + (col - 1))];
}
/// The character code of the cell at a 1-based row and column.
constexpr std::uint8_t CharOf(const ScreenCells& cells, int row, int col) {
  return static_cast<std::uint8_t>(CellOf(cells, row, col) & 0xFF);
}
/// The attribute of the cell at a 1-based row and column.
constexpr std::uint8_t AttrOf(const ScreenCells& cells, int row, int col) {
  return static_cast<std::uint8_t>(CellOf(cells, row, col) >> 8);
}

/// The page as the classic BIN screen image: character, attribute, character, ... row by row.
using ScreenBytes = std::array<std::uint8_t, kPageBytes>;
/// The cells as a BIN screen image.
constexpr ScreenBytes ToBytes(const ScreenCells& cells) {
  ScreenBytes bytes{};
  for (std::size_t i = 0; i < cells.size(); ++i) {
    bytes[2 * i] = static_cast<std::uint8_t>(cells[i] & 0xFF);
    bytes[2 * i + 1] = static_cast<std::uint8_t>(cells[i] >> 8);
  }
  return bytes;
}

/// The border (overscan) ring around the screen, where there is room for it: two cells wide at
/// the sides and one cell high at the top and bottom. Terminals, recordings and pictures all
/// show the screen inside it.
inline constexpr int kRingColumns = 2;
inline constexpr int kRingRows = 1;  ///< the ring's height at the top and at the bottom
inline constexpr int kRingedColumns = kScreenColumns + 2 * kRingColumns;  ///< 84
inline constexpr int kRingedRows = kScreenRows + 2 * kRingRows;           ///< 27

}  // namespace kestrel
