#include "kestrel/term/screen_writer.h"

#include <algorithm>

#include "kestrel/pc/cp437.h"
#include "kestrel/term/palette.h"

namespace kestrel {
namespace {

constexpr std::uint8_t kBold = 1;     // mono style: bright ink
constexpr std::uint8_t kReverse = 2;  // mono style: light background
// A background at least this bright shows as reverse video in mono.
constexpr int kLightBackground = 90'000;

bool IsBlank(std::uint8_t glyph) {
  return glyph == 32;
}

void AppendNumber(std::string& out, int n) {
  out += std::to_string(n);
}

std::string Cup(int row, int col) {
  return "\x1b[" + std::to_string(row) + ";" + std::to_string(col) + "H";
}

}  // namespace

ScreenWriter::ScreenWriter(ColourMode mode, int cols, int rows) : mode_(mode) {
  Resize(cols, rows);
}

void ScreenWriter::Resize(int cols, int rows) {
  layout_ = Layout::For(cols, rows);
  width_ = kScreenColumns + 2 * layout_.ring_cols;
  height_ = kScreenRows + 2 * layout_.ring_rows;
  shown_.assign(static_cast<std::size_t>(width_ * height_), Shown{});
  target_ = shown_;
  valid_ = false;
}

ScreenWriter::Shown ScreenWriter::Blank(std::uint8_t colour) const {
  if (mode_ == ColourMode::kMono) {
    return {32, static_cast<std::uint8_t>(Luminance(colour) >= kLightBackground ? kReverse : 0), 0};
  }
  return {32, colour, colour};
}

ScreenWriter::Shown ScreenWriter::Resolve(std::uint16_t cell, const Frame& frame) const {
  const CellLook look = LookOf(cell, frame);
  if (IsBlank(look.glyph)) return Blank(look.bg);
  if (mode_ == ColourMode::kMono) {
    const bool reverse = Luminance(look.bg) >= kLightBackground;
    std::uint8_t style = reverse ? kReverse : 0;
    if (!reverse && look.fg >= 8) style |= kBold;
    return {look.glyph, style, 0};
  }
  return {look.glyph, look.fg, look.bg};
}

bool ScreenWriter::NeedsColours(const Shown& s) const {
  if (mode_ == ColourMode::kMono) {
    const int want = IsBlank(s.glyph) ? (s.fg & kReverse) : s.fg;
    const int have = IsBlank(s.glyph) ? (sgr_fg_ & kReverse) : sgr_fg_;
    return sgr_fg_ < 0 || want != have;
  }
  if (sgr_bg_ != s.bg) return true;
  return !IsBlank(s.glyph) && sgr_fg_ != s.fg;  // a blank shows no ink
}

void ScreenWriter::SetColours(std::string& out, const Shown& s) {
  if (!NeedsColours(s)) return;
  if (mode_ == ColourMode::kMono) {
    out += "\x1b[0";
    if (s.fg & kBold) out += ";1";
    if (s.fg & kReverse) out += ";7";
    out += 'm';
    sgr_fg_ = s.fg;
    return;
  }
  out += "\x1b[";
  bool first = true;
  auto part = [&](bool foreground, int colour) {
    if (!first) out += ';';
    first = false;
    switch (mode_) {
      case ColourMode::kDirect: {
        const Rgb c = kCgaPalette[static_cast<std::size_t>(colour)];
        out += foreground ? "38;2;" : "48;2;";
        AppendNumber(out, c.r);
        out += ';';
        AppendNumber(out, c.g);
        out += ';';
        AppendNumber(out, c.b);
        break;
      }
      case ColourMode::k256:
        out += foreground ? "38;5;" : "48;5;";
        AppendNumber(out, kXterm256[static_cast<std::size_t>(colour)]);
        break;
      default: {
        const int a = AnsiColour(colour);
        AppendNumber(out, (foreground ? 30 : 40) + (a < 8 ? a : 60 + a - 8));
        break;
      }
    }
  };
  if (!IsBlank(s.glyph) && sgr_fg_ != s.fg) {
    part(true, s.fg);
    sgr_fg_ = s.fg;
  }
  if (sgr_bg_ != s.bg) {
    part(false, s.bg);
    sgr_bg_ = s.bg;
  }
  out += 'm';
}

// The shortest way to move the cursor by a number of columns on its row.
std::string HorizontalMove(int delta) {
  if (delta == 0) return {};
  if (delta < 0 && delta >= -3) return std::string(static_cast<std::size_t>(-delta), '\b');
  const int n = delta < 0 ? -delta : delta;
  return "\x1b[" + (n == 1 ? std::string() : std::to_string(n)) + (delta < 0 ? "D" : "C");
}

void ScreenWriter::MoveTo(std::string& out, int row, int col) {
  if (row == cursor_row_ && col == cursor_col_) return;
  std::string best = Cup(row, col);
  auto consider = [&](std::string candidate) {
    if (candidate.size() < best.size()) best = std::move(candidate);
  };
  if (cursor_row_ > 0) {
    // Relative moves: down by line feeds (never at the last row, where one would scroll) or
    // CUD, up by CUU, then along the row by backspaces, CUB or CUF, or from column 1.
    const int down = row - cursor_row_;
    std::string vertical;
    if (down > 0 && down <= 2 && row <= layout_.rows)
      vertical = std::string(static_cast<std::size_t>(down), '\n');
    else if (down > 0)
      vertical = "\x1b[" + (down == 1 ? std::string() : std::to_string(down)) + "B";
    else if (down < 0)
      vertical = "\x1b[" + (down == -1 ? std::string() : std::to_string(-down)) + "A";
    consider(vertical + HorizontalMove(col - cursor_col_));
    consider(vertical + "\r" + HorizontalMove(col - 1));
  }
  if (row == cursor_row_ && col > cursor_col_) {
    // Rewriting the cells in between costs their bytes when they need no colour change.
    const int gap = col - cursor_col_;
    const int region_row = row - (layout_.top - layout_.ring_rows);
    const int first = cursor_col_ - (layout_.left - layout_.ring_cols);
    if (region_row >= 0 && region_row < height_ && first >= 0 && first + gap <= width_) {
      std::string fill;
      bool ok = true;
      for (int i = 0; ok && i < gap && fill.size() < best.size(); ++i) {
        const Shown& s = target_[static_cast<std::size_t>(region_row * width_ + first + i)];
        ok = !NeedsColours(s);
        fill += Cp437ToUtf8(s.glyph);
      }
      if (ok) consider(fill);
    }
  }
  out += best;
  cursor_row_ = row;
  cursor_col_ = col;
}

void ScreenWriter::Put(std::string& out, int index) {
  const int row = layout_.top - layout_.ring_rows + index / width_;
  const int col = layout_.left - layout_.ring_cols + index % width_;
  const Shown& s = target_[static_cast<std::size_t>(index)];
  MoveTo(out, row, col);
  SetColours(out, s);
  out += Cp437ToUtf8(s.glyph);
  // At the last column the cursor waits for the next character to wrap: its place is unsure.
  cursor_col_ = col < layout_.cols ? col + 1 : -1;
  if (cursor_col_ < 0) cursor_row_ = -1;
}

std::string ScreenWriter::TooSmallMessage() const {
  // What is wrong, and how to go on: two lines, each cut to the terminal's width.
  std::string lines[2] = {"KESTREL needs a terminal of at least 80x25; this one is " +
                              std::to_string(layout_.cols) + "x" + std::to_string(layout_.rows),
                          "Enlarge it to go on, or press Ctrl+C to quit."};
  const int width = std::max(layout_.cols, 1);
  const int first_row = std::max(1, layout_.rows / 2);
  std::string out = "\x1b[0m\x1b[2J";
  for (int i = 0; i < 2; ++i) {
    std::string& text = lines[i];
    if (static_cast<int>(text.size()) > width) text.resize(static_cast<std::size_t>(width));
    const int row = std::min(first_row + i, std::max(layout_.rows, 1));
    const int col = std::max(1, (width - static_cast<int>(text.size())) / 2 + 1);
    out += Cup(row, col) + text;
  }
  return out;
}

std::string ScreenWriter::Render(const Frame& frame) {
  if (layout_.too_small) {
    if (valid_) return {};
    valid_ = true;
    cursor_row_ = cursor_col_ = sgr_fg_ = sgr_bg_ = -1;
    return TooSmallMessage();
  }
  // Most frames change nothing: the drawing pace is one cell a scan line.
  if (valid_ && frame == last_frame_) return {};
  last_frame_ = frame;
  for (int r = 0; r < height_; ++r) {
    for (int c = 0; c < width_; ++c) {
      const int sr = r - layout_.ring_rows, sc = c - layout_.ring_cols;
      const bool on_screen = sr >= 0 && sr < kScreenRows && sc >= 0 && sc < kScreenColumns;
      target_[static_cast<std::size_t>(r * width_ + c)] =
          on_screen
              ? Resolve(frame.cells[static_cast<std::size_t>(sr * kScreenColumns + sc)], frame)
              : Blank(frame.border);
    }
  }
  std::string out;
  if (!valid_) {
    out += "\x1b[0m\x1b[2J";
    cursor_row_ = cursor_col_ = sgr_fg_ = sgr_bg_ = -1;
  }
  for (int i = 0; i < width_ * height_; ++i) {
    const auto k = static_cast<std::size_t>(i);
    if (valid_ && shown_[k] == target_[k]) continue;
    Put(out, i);
  }
  shown_.swap(target_);  // target_ is made afresh for every frame
  valid_ = true;
  return out;
}

std::string ScreenWriter::Begin() const {
  return "\x1b[?25l\x1b[0m\x1b[2J";
}

std::string ScreenWriter::End(bool line_below) const {
  const int last =
      layout_.too_small ? layout_.rows : layout_.top + kScreenRows - 1 + layout_.ring_rows;
  return "\x1b[0m\x1b[?25h" + Cup(std::max(1, last), 1) + (line_below ? "\r\n" : "");
}

}  // namespace kestrel
