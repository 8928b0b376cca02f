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
