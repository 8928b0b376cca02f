#include "kestrel/term/frame.h"

#include <algorithm>

namespace kestrel {

Frame Frame::Of(const Machine& machine) {
  Frame f;
  f.cells = machine.Page();
  f.border = machine.Border();
  f.blink_on = machine.BlinkOn();
  f.blink_enabled = machine.ModeControlRegister().BlinkEnabled();
  return f;
}

CellLook LookOf(std::uint16_t cell, const Frame& frame) {
  CellLook look;
  look.glyph = static_cast<std::uint8_t>(cell);
  const auto attr = static_cast<std::uint8_t>(cell >> 8);
  look.fg = static_cast<std::uint8_t>(attr & 15);
  look.bg = static_cast<std::uint8_t>((attr >> 4) & 7);
  if (attr & 0x80) {
    if (!frame.blink_enabled) {
      look.bg |= 8;
    } else if (!frame.blink_on) {
      look.glyph = 32;
    }
  }
  if (look.glyph == 0) look.glyph = 32;
  return look;
}

Layout Layout::For(int cols, int rows) {
  Layout l;
  l.cols = cols;
  l.rows = rows;
  l.too_small = cols < kScreenColumns || rows < kScreenRows;
  if (l.too_small) return l;
  l.ring_cols = std::min(kRingColumns, (cols - kScreenColumns) / 2);
  l.ring_rows = std::min(kRingRows, (rows - kScreenRows) / 2);
  l.left = (cols - kScreenColumns) / 2 + 1;
  l.top = (rows - kScreenRows) / 2 + 1;
  return l;
}

}  // namespace kestrel
