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

}  // namespace kestrel
