#include "kestrel/term/frame.h"

#include <algorithm>

namespace kestrel {

Frame Frame::Of(const Machine& machine) {
  Frame f;
  f.cells = machine.Page();
  f.border = machine.Border();
  f.blink_on = machine.BlinkOn();
  f.blink_enabled = machine.ModeControlRegister().BlinkEnabled();
  // The mouse driver's text cursor is drawn here, on what is presented, never in cell memory.
  if (const MouseDriver& mouse = machine.Mouse(); mouse.CursorDrawn()) {
    const MouseState at = mouse.Status();
    const auto cell = static_cast<std::size_t>((at.row() - 1) * kScreenColumns + (at.col() - 1));
    if (cell < f.cells.size()) f.cells[cell] = mouse.CursorOver(f.cells[cell]);
  }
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

}  // namespace kestrel
