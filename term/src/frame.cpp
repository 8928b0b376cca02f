#include "kestrel/term/frame.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <span>

namespace kestrel {

namespace {

// Cell i of the page in an adapter's memory: character low, attribute high.
std::uint16_t CellIn(std::span<const std::uint8_t> memory, int i) {
  const auto at = static_cast<std::size_t>(2 * i);
  return static_cast<std::uint16_t>(memory[at + 1] << 8 | memory[at]);
}

// Cells first .. first + n - 1 of the page from an adapter's memory.
void CopyCells(std::span<const std::uint8_t> memory, int first, int n, ScreenCells& cells) {
  if constexpr (std::endian::native == std::endian::little) {
    std::memcpy(cells.data() + first, memory.data() + 2 * first,
                static_cast<std::size_t>(n) * sizeof cells[0]);
  } else {
    for (int i = first; i < first + n; ++i) cells[static_cast<std::size_t>(i)] = CellIn(memory, i);
  }
}

}  // namespace

// A frame holds its cells and little besides: no stamp of each cell, which would be four times
// the cells.
static_assert(sizeof(Frame) < 2 * sizeof(ScreenCells));

Frame Frame::Of(const Machine& machine) {
  Frame f;
  f.Update(machine);
  return f;
}

void Frame::Update(const Machine& machine) {
  const std::span<const std::uint8_t> memory = machine.DisplayMemory();
  const bool tracked = machine.DamageTracked();
  const std::uint64_t writes = machine.CellWrites();
  if (tracked && mark.machine == machine.Id() && mark.writes <= writes) {
    // Taken from this machine before: only the cells written since are copied, and they are
    // the damage. With no write since, the damage stays as it was, and stays true: the cells
    // written after its count are the same ones.
    if (writes != mark.writes) {
      damage.since = mark.writes;
      damage.cells = {};
      damage.rows = machine.RowStampsOf();
      const CellStamps& stamps = machine.Stamps();
      for (int r = 0; r < kScreenRows; ++r) {
        if (damage.rows[static_cast<std::size_t>(r)] <= damage.since) continue;
        // The whole row is copied, which costs less than choosing its cells.
        CopyCells(memory, r * kScreenColumns, kScreenColumns, cells);
        // Its cells written since, gathered 16 at a time (each stretch apart from the others).
        static_assert(kScreenColumns % 16 == 0);
        for (int from = r * kScreenColumns; from < (r + 1) * kScreenColumns; from += 16) {
          std::uint64_t bits = 0;
          for (int c = 15; c >= 0; --c) {
            bits = bits << 1 |
                   std::uint64_t{stamps[static_cast<std::size_t>(from + c)] > damage.since};
          }
          damage.cells.AddBits(from, bits);
        }
      }
    }
    // The cell the mouse cursor was drawn over shows cell memory again (it is drawn afresh below).
    if (mark.cursor >= 0)
      cells[static_cast<std::size_t>(mark.cursor)] = CellIn(memory, mark.cursor);
  } else {
    CopyCells(memory, 0, kScreenCellCount, cells);
    damage = {};
    if (tracked) {
      damage.rows = machine.RowStampsOf();
      damage.since = writes;
    }
  }
  border = machine.Border();
  blink_on = machine.BlinkOn();
  blink_enabled = machine.ModeControlRegister().BlinkEnabled();
  mark = tracked ? FrameMark{machine.Id(), writes} : FrameMark{};
  // The mouse driver's text cursor is drawn here, on what is presented, never in cell memory;
  // its cell is named in the mark, since no write stamps it.
  if (const MouseDriver& mouse = machine.Mouse(); mouse.CursorDrawn()) {
    const MouseState at = mouse.Status();
    const int cell = (at.row() - 1) * kScreenColumns + (at.col() - 1);
    if (cell >= 0 && cell < kScreenCellCount) {
      cells[static_cast<std::size_t>(cell)] =
          mouse.CursorOver(cells[static_cast<std::size_t>(cell)]);
      mark.cursor = cell;
    }
  }
}

void CellSet::AddAll() {
  words_.fill(~std::uint64_t{0});
  constexpr int kSpare = static_cast<int>(64 * std::tuple_size_v<decltype(words_)>) -
                         kScreenCellCount;  // bits past the last cell stay clear
  words_.back() >>= kSpare;
}

void CellSet::AddRow(int r) {
  for (int i = r * kScreenColumns; i < (r + 1) * kScreenColumns; ++i) Add(i);
}

CellSet Frame::ChangedSince(const FrameMark& shown, bool blink_changed) const {
  CellSet set;
  if (mark.machine == 0 || shown.machine != mark.machine || shown.writes > mark.writes) {
    set.AddAll();
    return set;
  }
  if (shown.writes == damage.since) {
    set = damage.cells;  // the very cells written since
  } else {
    // The rows written since; within them, where the shown frame is later than the damage's
    // count, the cells the damage holds, else every cell.
    const bool counted = shown.writes > damage.since;
    for (int r = 0; r < kScreenRows; ++r) {
      if (damage.rows[static_cast<std::size_t>(r)] <= shown.writes) continue;
      if (!counted) {
        set.AddRow(r);
        continue;
      }
      for (int i = r * kScreenColumns; i < (r + 1) * kScreenColumns; ++i) {
        if (damage.cells.Has(i)) set.Add(i);
      }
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
