#include "kestrel/term/frame.h"

#include <algorithm>

namespace kestrel {

Frame Frame::Of(const Machine& machine) {
  Frame f;
  f.cells = machine.Page();
  f.border = machine.Border();
  f.blink_on = machine.BlinkOn();
  f.blink_enabled = machine.ModeControlRegister().BlinkEnabled();
  if (machine.DamageTracked()) {
    f.mark = {machine.Id(), machine.CellWrites()};
    f.stamps = machine.Stamps();
    f.row_stamps = machine.RowStampsOf();
  }
  // The mouse driver's text cursor is drawn here, on what is presented, never in cell memory;
  // its cell is named in the mark, since no write stamps it.
  if (const MouseDriver& mouse = machine.Mouse(); mouse.CursorDrawn()) {
    const MouseState at = mouse.Status();
    const int cell = (at.row() - 1) * kScreenColumns + (at.col() - 1);
    if (cell >= 0 && cell < kScreenCellCount) {
      f.cells[static_cast<std::size_t>(cell)] =
          mouse.CursorOver(f.cells[static_cast<std::size_t>(cell)]);
      f.mark.cursor = cell;
    }
  }
  return f;
}

void CellSet::AddAll() {
  words_.fill(~std::uint64_t{0});
  constexpr int kSpare = static_cast<int>(64 * std::tuple_size_v<decltype(words_)>) -
                         kScreenCellCount;  // bits past the last cell stay clear
  words_.back() >>= kSpare;
}

CellSet Frame::ChangedSince(const FrameMark& shown, bool blink_changed) const {
  CellSet set;
  if (mark.machine == 0 || shown.machine != mark.machine || shown.writes > mark.writes) {
    set.AddAll();
    return set;
  }
  // Only the rows with a cell written since are looked through, cell by cell.
  for (int r = 0; r < kScreenRows; ++r) {
    if (row_stamps[static_cast<std::size_t>(r)] <= shown.writes) continue;
    for (int i = r * kScreenColumns; i < (r + 1) * kScreenColumns; ++i) {
      if (stamps[static_cast<std::size_t>(i)] > shown.writes) set.Add(i);
    }
  }
  if (blink_changed) {
    for (int i = 0; i < kScreenCellCount; ++i) {
      if ((cells[static_cast<std::size_t>(i)] & 0x8000) != 0) set.Add(i);
    }
  }
  // The mouse's text cursor, where it was drawn then and where it is drawn now.
  if (shown.cursor >= 0) set.Add(shown.cursor);
  if (mark.cursor >= 0) set.Add(mark.cursor);
  return set;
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
