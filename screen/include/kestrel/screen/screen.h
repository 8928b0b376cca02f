/// \file
/// The six cell routines: every character, box, shadow, title and menu bar of the toolkit is
/// drawn by them, straight into the cell memory of the text screen, one cell per display retrace.
///
/// Positions are 1-based on the 80x25 grid, which is one run of cells in row-major order:
/// column 81 of a row is column 1 of the next. Nothing is clipped to the grid; a cell whose
/// offset falls outside the 4,000-byte screen page is skipped (neither waited for nor touched).
/// Character and attribute arguments use their low 8 bits. Arguments are only read.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace kestrel {

/// Writes text into consecutive cells from (row, col) on, in attr.
void QPRINT(std::int16_t row, std::int16_t col, std::string_view text, std::int16_t attr);
/// Writes text on row, starting at ((col1 + col2) mod 256) / 2 - length / 2.
void QPRINTC(std::int16_t row, std::int16_t col1, std::int16_t col2, std::string_view text,
             std::int16_t attr);
/// Sets every cell of the rows x cols rectangle at (row, col) to ch in attr.
void QFILL(std::int16_t row, std::int16_t col, std::int16_t rows, std::int16_t cols,
           std::int16_t ch, std::int16_t attr);
/// Sets the attribute of every cell of the rectangle; characters stay.
void QATTR(std::int16_t row, std::int16_t col, std::int16_t rows, std::int16_t cols,
           std::int16_t attr);
/// Copies the rectangle's cells, row by row, into the run that begins at buffer[0] (cell value =
/// attribute x 256 + character). Elements beyond the span are never written.
void QSAVE(std::int16_t row, std::int16_t col, std::int16_t rows, std::int16_t cols,
           std::span<std::int16_t> buffer);
/// Copies such a run back onto the rectangle.
void QREST(std::int16_t row, std::int16_t col, std::int16_t rows, std::int16_t cols,
           std::span<const std::int16_t> buffer);

}  // namespace kestrel
