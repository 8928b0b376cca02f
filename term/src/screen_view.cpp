#include "kestrel/term/detail/screen_view.h"

#include <algorithm>

namespace kestrel::kestrel_internal {

std::optional<ViewFocus> FocusOf(const Frame& frame, const CellSet& written) {
  if (frame.mark.cursor >= 0 && frame.mark.cursor < kScreenCellCount) {
    const int r = frame.mark.cursor / kScreenColumns, c = frame.mark.cursor % kScreenColumns;
    return ViewFocus{r, c, r, c};
  }
  // The row written last among those written since; its written cells.
  int last = -1;
  std::uint64_t stamp = 0;
  std::array<int, kScreenRows> first{}, end{};
  first.fill(kScreenColumns);
  written.ForEach([&](int i) {
    const int r = i / kScreenColumns, c = i % kScreenColumns;
    first[static_cast<std::size_t>(r)] = std::min(first[static_cast<std::size_t>(r)], c);
    end[static_cast<std::size_t>(r)] = c + 1;
  });
  for (int r = 0; r < kScreenRows; ++r) {
    const std::uint64_t s = frame.damage.rows[static_cast<std::size_t>(r)];
    if (end[static_cast<std::size_t>(r)] > 0 && s > 0 && s >= stamp) {
      stamp = s;
      last = r;
    }
  }
  if (last < 0) return std::nullopt;
  return ViewFocus{last, first[static_cast<std::size_t>(last)], last,
                   end[static_cast<std::size_t>(last)] - 1};
}

std::optional<std::uint8_t> ViewEdgeMark(int r, int c, int cols, int rows, int row, int col) {
  const int mid_row = rows / 2;
  if (r == 0 && c == cols - 1 && row > 0) return 24;
  if (r == rows - 1 && c == cols - 1 && row + rows < kScreenRows) return 25;
  if (c == cols - 1 && r == mid_row && col + cols < kScreenColumns) return 26;
  if (c == 0 && r == mid_row && col > 0) return 27;
  return std::nullopt;
}

void ScreenView::Resize(int cols, int rows) {
  cols_ = std::clamp(cols, 1, kScreenColumns);
  rows_ = std::clamp(rows, 1, kScreenRows);
  row_ = col_ = 0;
  settle_ = 0;
  pending_.reset();
}

namespace {

// The view's first cell along one direction, of size cells of whole ones, so that [first, last]
// is in it: where it is if it already is, else with the focus centred.
int Along(int at, int size, int whole, int first, int last) {
  if (first >= at && last < at + size) return at;
  const int centre = (first + last + 1) / 2;
  // A focus wider than the view keeps its start in sight.
  const int start = last - first + 1 > size ? first : centre - size / 2;
  return std::clamp(start, 0, whole - size);
}

}  // namespace

bool ScreenView::Follow(const std::optional<ViewFocus>& focus) {
  if (focus) pending_ = focus;
  if (settle_ > 0) {
    --settle_;
    return false;
  }
  if (!pending_) return false;
  const ViewFocus f = *pending_;
  pending_.reset();
  const int row = Along(row_, rows_, kScreenRows, f.top, f.bottom);
  const int col = Along(col_, cols_, kScreenColumns, f.left, f.right);
  if (row == row_ && col == col_) return false;
  row_ = row;
  col_ = col;
  settle_ = kSettleFrames;
  return true;
}

}  // namespace kestrel::kestrel_internal
