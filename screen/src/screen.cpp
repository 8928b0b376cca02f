#include "kestrel/screen.h"

#include "kestrel/platform.h"

namespace kestrel {
namespace {

// Visits, in ascending order, the cells i = 0 .. count-1 at offsets (start + 2i) mod 65536 that
// lie inside the screen page, calling visit(offset, i). Stretches off the page are stepped over
// in one move, so a wild rectangle costs no more than the cells it really touches.
template <typename Visit>
void ForEachOnPage(std::uint16_t start, std::int64_t count, Visit&& visit) {
  std::int64_t i = 0;
  while (i < count) {
    const auto offset = static_cast<std::uint16_t>(start + 2 * i);
    if (offset < kPageBytes) {
      const std::int64_t run = std::min<std::int64_t>(count - i, (kPageBytes - offset + 1) / 2);
      for (std::int64_t j = 0; j < run; ++j) {
        visit(static_cast<std::uint16_t>(offset + 2 * j), i + j);
      }
      i += run;
    } else {
      // Offsets stay even, so the next on-page cell is where the offset wraps to 0.
      i += (0x10000 - offset + 1) / 2;
    }
  }
}

// The rectangle routines: for each of rows rows, interrupts masked around the row, the row's
// on-page cells visited with visit(offset, element index), the next row 160 bytes on.
template <typename Visit>
void ForEachRectangleCell(const Display& d, std::int16_t row, std::int16_t col, std::int16_t rows,
                          std::int16_t cols, Visit&& visit) {
  std::uint16_t p = CellOffset(d, row, col);
  for (std::int64_t r = 0; r < rows; ++r) {
    pc::DisableInterrupts();
    ForEachOnPage(p, cols,
                  [&](std::uint16_t offset, std::int64_t c) { visit(offset, r * cols + c); });
    pc::EnableInterrupts();
    p = static_cast<std::uint16_t>(p + kRowBytes);
  }
}

void PrintAt(std::int16_t row, std::int64_t col, std::string_view text, std::int16_t attr) {
  if (text.empty()) return;
  const Display d = SelectDisplay();
  const auto a = static_cast<std::uint8_t>(attr);
  // The start column may lie far outside the grid; the offset is taken in 16 bits all the same.
  const auto p = static_cast<std::uint16_t>(CellOffset(d, row, 1) + 2 * (col - 1));
  pc::DisableInterrupts();
  ForEachOnPage(p, static_cast<std::int64_t>(text.size()),
                [&](std::uint16_t offset, std::int64_t i) {
                  WaitRetrace(d);
                  pc::WriteByte(d.segment, offset,
                                static_cast<std::uint8_t>(text[static_cast<std::size_t>(i)]));
                  pc::WriteByte(d.segment, static_cast<std::uint16_t>(offset + 1), a);
                });
  pc::EnableInterrupts();
}

}  // namespace

Display SelectDisplay() {
  const VideoMode vm = pc::GetVideoMode();
  if (vm.mode == 7) return {mda::kSegment, mda::kStatusPort, vm.columns};
  return {cga::kSegment, cga::kStatusPort, vm.columns};
}

std::uint16_t CellOffset(const Display& display, std::int16_t row, std::int16_t col) {
  return static_cast<std::uint16_t>(((row - 1) * display.columns + (col - 1)) * 2);
}

void WaitRetrace(const Display& display) {
  pc::PollStatus(display.status_port, cga::status::kDisplayInactive, 0);
  pc::PollStatus(display.status_port, cga::status::kDisplayInactive, cga::status::kDisplayInactive);
}

void QPRINT(std::int16_t row, std::int16_t col, std::string_view text, std::int16_t attr) {
  PrintAt(row, col, text, attr);
}

void QPRINTC(std::int16_t row, std::int16_t col1, std::int16_t col2, std::string_view text,
             std::int16_t attr) {
  const int sum = ((col1 & 0xFF) + (col2 & 0xFF)) & 0xFF;
  PrintAt(row, sum / 2 - static_cast<std::int64_t>(text.size() / 2), text, attr);
}

void QFILL(std::int16_t row, std::int16_t col, std::int16_t rows, std::int16_t cols,
           std::int16_t ch, std::int16_t attr) {
  const Display d = SelectDisplay();
  const auto value = static_cast<std::uint16_t>((attr & 0xFF) << 8 | (ch & 0xFF));
  ForEachRectangleCell(d, row, col, rows, cols, [&](std::uint16_t offset, std::int64_t) {
    WaitRetrace(d);
    pc::WriteWord(d.segment, offset, value);
  });
}

void QATTR(std::int16_t row, std::int16_t col, std::int16_t rows, std::int16_t cols,
           std::int16_t attr) {
  const Display d = SelectDisplay();
  const auto a = static_cast<std::uint8_t>(attr);
  ForEachRectangleCell(d, row, col, rows, cols, [&](std::uint16_t offset, std::int64_t) {
    WaitRetrace(d);
    pc::WriteByte(d.segment, static_cast<std::uint16_t>(offset + 1), a);
  });
}

void QSAVE(std::int16_t row, std::int16_t col, std::int16_t rows, std::int16_t cols,
           std::span<std::int16_t> buffer) {
  const Display d = SelectDisplay();
  const auto size = static_cast<std::int64_t>(buffer.size());
  ForEachRectangleCell(d, row, col, rows, cols, [&](std::uint16_t offset, std::int64_t element) {
    if (element >= size) return;
    WaitRetrace(d);
    buffer[static_cast<std::size_t>(element)] =
        static_cast<std::int16_t>(pc::ReadWord(d.segment, offset));
  });
}

void QREST(std::int16_t row, std::int16_t col, std::int16_t rows, std::int16_t cols,
           std::span<const std::int16_t> buffer) {
  const Display d = SelectDisplay();
  const auto size = static_cast<std::int64_t>(buffer.size());
  ForEachRectangleCell(d, row, col, rows, cols, [&](std::uint16_t offset, std::int64_t element) {
    if (element >= size) return;
    WaitRetrace(d);
    pc::WriteWord(d.segment, offset,
                  static_cast<std::uint16_t>(buffer[static_cast<std::size_t>(element)]));
  });
}

}  // namespace kestrel
