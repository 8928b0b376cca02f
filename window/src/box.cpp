#include <array>
#include <string>

#include "kestrel/pc/platform.h"
#include "kestrel/screen/int16.h"
#include "kestrel/screen/screen.h"
#include "kestrel/window/detail/window_state.h"
#include "kestrel/window/window.h"

namespace kestrel {
namespace {

// The eight frame positions, in the order of a frame set.
enum Slot { kTopLeft, kTop, kTopRight, kLeft, kRight, kBottomLeft, kBottom, kBottomRight };

// Code page 437 frame sets of styles 1..5.
constexpr std::array<std::array<char, 8>, 5> kFrameSets = {{
    {'\xDA', '\xC4', '\xBF', '\xB3', '\xB3', '\xC0', '\xC4', '\xD9'},  // 1 single
    {'\xC9', '\xCD', '\xBB', '\xBA', '\xBA', '\xC8', '\xCD', '\xBC'},  // 2 double
    {'\xD6', '\xC4', '\xB7', '\xBA', '\xBA', '\xD3', '\xC4',
     '\xBD'},  // 3 single across, double down
    {'\xD5', '\xCD', '\xB8', '\xB3', '\xB3', '\xD4', '\xCD',
     '\xBE'},  // 4 double across, single down
    {'\x11', '\xCD', '\xBB', '\xBA', '\xBA', '\xC8', '\xCD', '\xBC'},  // 5 double, pointer corner
}};

// The frame slots: the set of the most recent framed box, one character string per position;
// the run's, like the window stack.
thread_local kestrel_internal::FrameSlots frame_slots = {" ", " ", " ", " ", " ", " ", " ", " "};

std::int16_t Code(Slot s) {
  return static_cast<unsigned char>(frame_slots[s][0]);
}

}  // namespace

void kestrel_internal::ResetFrameSlots() {
  frame_slots.fill(" ");
}

kestrel_internal::FrameSlots& kestrel_internal::ThreadFrameSlots() {
  return frame_slots;
}

void MakeBox(std::int16_t row, std::int16_t col, std::int16_t rows, std::int16_t cols,
             std::int16_t attr, std::int16_t frame) {
  if (!(rows > 2 && cols > 2)) return;
  if (!(frame > 0 && frame < 6)) {
    QFILL(row, col, rows, cols, 32, attr);
    return;
  }
  (void)ActiveMachine();  // with none, throw before the frame slots change
  const auto& set = kFrameSets[static_cast<std::size_t>(frame - 1)];
  for (std::size_t s = 0; s < set.size(); ++s) frame_slots[s] = std::string(1, set[s]);

  const std::int16_t last_row = I16(row + rows - 1);
  const std::int16_t last_col = I16(col + cols - 1);
  const std::int16_t inner_rows = I16(rows - 2);
  const std::int16_t inner_cols = I16(cols - 2);
  QPRINT(row, col, frame_slots[kTopLeft], attr);
  QFILL(row, I16(col + 1), 1, inner_cols, Code(kTop), attr);
  QPRINT(row, last_col, frame_slots[kTopRight], attr);
  QFILL(I16(row + 1), col, inner_rows, 1, Code(kLeft), attr);
  QFILL(I16(row + 1), last_col, inner_rows, 1, Code(kRight), attr);
  QPRINT(last_row, col, frame_slots[kBottomLeft], attr);
  QFILL(last_row, I16(col + 1), 1, inner_cols, Code(kBottom), attr);
  QPRINT(last_row, last_col, frame_slots[kBottomRight], attr);
  QFILL(I16(row + 1), I16(col + 1), inner_rows, inner_cols, 32, attr);
}

}  // namespace kestrel
