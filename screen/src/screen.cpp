#include "kestrel/screen/screen.h"

#include <algorithm>
#include <type_traits>

#include "kestrel/pc/detail/platform_ops.h"
#include "kestrel/pc/platform.h"
#include "kestrel/screen/detail/display.h"

namespace kestrel {

using kestrel_internal::CellOffset;
using kestrel_internal::CellRun;
using kestrel_internal::Display;
using kestrel_internal::SelectDisplay;
namespace pc = kestrel_internal::pc;
namespace {

// Splits the cells i = 0 .. count-1 at offsets (start + 2i) mod 65536 into the stretches that
// lie inside the screen page, in ascending order, calling stretch(offset, first i, length).
// Stretches off the page are stepped over in one move, so a wild rectangle costs no more than
// the cells it really touches.
template <typename Stretch>
void ForEachOnPage(std::uint16_t start, std::int64_t count, Stretch&& stretch) {
  std::int64_t i = 0;
  while (i < count) {
    const auto offset = static_cast<std::uint16_t>(start + 2 * i);
    if (offset < kPageBytes) {
      const std::int64_t run = std::min<std::int64_t>(count - i, (kPageBytes - offset + 1) / 2);
      stretch(offset, i, run);
      i += run;
    } else {
      // Offsets stay even, so the next on-page cell is where the offset wraps to 0.
      i += (0x10000 - offset + 1) / 2;
    }
  }
}

// A run of cells of the display, each after its retrace wait (see Machine::RetraceRun).
CellRun RunOf(const Display& d, CellRun::Op op, std::uint16_t offset, std::int64_t count) {
  CellRun run;
  run.op = op;
  run.segment = d.segment;
  run.status_port = d.status_port;
  run.offset = offset;
  run.count = count;
  return run;
}

// The rectangle routines: for each of rows rows, interrupts masked around the row, the row's
// on-page stretches given to stretch(offset, element index of its first cell, length), the
// next row 160 bytes on.
template <typename Stretch>
void ForEachRectangleStretch(const Display& d, std::int16_t row, std::int16_t col,
                             std::int16_t rows, std::int16_t cols, Stretch&& stretch) {
  std::uint16_t p = CellOffset(d, row, col);
  for (std::int64_t r = 0; r < rows; ++r) {
    pc::DisableInterrupts();
    ForEachOnPage(p, cols, [&](std::uint16_t offset, std::int64_t c, std::int64_t n) {
      stretch(offset, r * cols + c, n);
    });
    pc::EnableInterrupts();
    p = static_cast<std::uint16_t>(p + kRowBytes);
  }
}

// The elements of a stretch that fall inside a buffer of size elements: none past its end.
std::int64_t InBuffer(std::int64_t element, std::int64_t n, std::int64_t size) {
  return std::clamp<std::int64_t>(size - element, 0, n);
}

void PrintAt(std::int16_t row, std::int64_t col, std::string_view text, std::int16_t attr) {
  if (text.empty()) return;
  const Display d = SelectDisplay();
  // The start column may lie far outside the grid; the offset is taken in 16 bits all the same.
  const auto p = static_cast<std::uint16_t>(CellOffset(d, row, 1) + 2 * (col - 1));
  pc::DisableInterrupts();
  ForEachOnPage(p, static_cast<std::int64_t>(text.size()),
                [&](std::uint16_t offset, std::int64_t i, std::int64_t n) {
                  CellRun run = RunOf(d, CellRun::Op::kWriteCharAttr, offset, n);
                  run.chars = text.data() + i;
                  run.word = static_cast<std::uint8_t>(attr);
                  pc::RetraceRun(run);
                });
  pc::EnableInterrupts();
}

}  // namespace

Display kestrel_internal::SelectDisplay() {
  const VideoMode vm = pc::GetVideoMode();
  if (vm.mode == 7) return {mda::kSegment, mda::kStatusPort, vm.columns};
  return {cga::kSegment, cga::kStatusPort, vm.columns};
}

std::uint16_t kestrel_internal::CellOffset(const Display& display, std::int16_t row,
                                           std::int16_t col) {
  return static_cast<std::uint16_t>(((row - 1) * display.columns + (col - 1)) * 2);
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
  ForEachRectangleStretch(d, row, col, rows, cols,
                          [&](std::uint16_t offset, std::int64_t, std::int64_t n) {
                            CellRun run = RunOf(d, CellRun::Op::kWriteWord, offset, n);
                            run.word = value;
                            pc::RetraceRun(run);
                          });
}

void QATTR(std::int16_t row, std::int16_t col, std::int16_t rows, std::int16_t cols,
           std::int16_t attr) {
  const Display d = SelectDisplay();
  ForEachRectangleStretch(d, row, col, rows, cols,
                          [&](std::uint16_t offset, std::int64_t, std::int64_t n) {
                            CellRun run = RunOf(d, CellRun::Op::kWriteAttr, offset, n);
                            run.word = static_cast<std::uint8_t>(attr);
                            pc::RetraceRun(run);
                          });
}

// The buffer routines: each on-page stretch of the rectangle as a run of cells that moves
// between the screen and the buffer elements it stands for, none past the buffer's end.
template <typename Element>
void BufferRectangle(std::int16_t row, std::int16_t col, std::int16_t rows, std::int16_t cols,
                     std::span<Element> buffer, CellRun::Op op) {
  const Display d = SelectDisplay();
  const auto size = static_cast<std::int64_t>(buffer.size());
  ForEachRectangleStretch(d, row, col, rows, cols,
                          [&](std::uint16_t offset, std::int64_t element, std::int64_t n) {
                            CellRun run = RunOf(d, op, offset, InBuffer(element, n, size));
                            if (run.count == 0) return;
                            if constexpr (std::is_const_v<Element>) {
                              run.source = buffer.data() + element;
                            } else {
                              run.dest = buffer.data() + element;
                            }
                            pc::RetraceRun(run);
                          });
}

void QSAVE(std::int16_t row, std::int16_t col, std::int16_t rows, std::int16_t cols,
           std::span<std::int16_t> buffer) {
  BufferRectangle(row, col, rows, cols, buffer, CellRun::Op::kReadWord);
}

void QREST(std::int16_t row, std::int16_t col, std::int16_t rows, std::int16_t cols,
           std::span<const std::int16_t> buffer) {
  BufferRectangle(row, col, rows, cols, buffer, CellRun::Op::kWriteWord);
}

}  // namespace kestrel
