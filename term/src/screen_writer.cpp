#include "kestrel/term/screen_writer.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <utility>

#include "kestrel/pc/cp437.h"
#include "kestrel/term/palette.h"

namespace kestrel {
namespace {

constexpr std::uint8_t kBold = 1;     // mono style: bright ink
constexpr std::uint8_t kReverse = 2;  // mono style: the terminal's colours the other way round
// An adapter background at least this bright is a light one in mono: reverse video on a dark
// terminal, plain on a light one.
constexpr int kLightBackground = 90'000;

bool IsBlank(std::uint8_t glyph) {
  return glyph == 32;
}

void AppendNumber(std::string& out, int n) {
  char digits[12];
  const auto [end, error] = std::to_chars(digits, digits + sizeof digits, n);
  out.append(digits, end);
}

// CUP: the cursor to row, col (1-based).
void AppendCup(std::string& out, int row, int col) {
  out += "\x1b[";
  AppendNumber(out, row);
  out += ';';
  AppendNumber(out, col);
  out += 'H';
}

std::string Cup(int row, int col) {
  std::string out;
  AppendCup(out, row, col);
  return out;
}

// The nearest ASCII character to each glyph, by character code (0 and 255 blanks; 32..126
// themselves): pictures, accented letters, shades, lines, blocks, Greek and mathematics.
constexpr std::string_view kAsciiLow = " oo****.#o#o+dd*><|!PS_|^v><L-^v";  // 0..31
constexpr std::string_view kAsciiHigh =
    "^"                                                 // 127
    "CueaaaaceeeiiiAAEaAooouuyOUcLYPfaiounNao?--%%!<>"  // 128..175
    ".:#"                                               // 176..178
    "|++++++|+++++++++-++++++++=+++++++++++++"          // 179..218 (lines, see below)
    "#_[]\""                                            // 219..223
    "aBGpSsutFOOd8oen=+><()/~o..vn2#"                   // 224..254
    " ";                                                // 255
// The lines 179..218 in DEC special graphics: double lines as single ones.
constexpr std::string_view kDecLines = "xuuukkuxkjjjkmvwtqnttmlvwtqnvvwwmmllnnjl";
static_assert(kAsciiLow.size() == 32 && kAsciiHigh.size() == 129 && kDecLines.size() == 40);

// The bytes that put the terminal back to ASCII for the glyphs, if line drawing may be on.
std::string_view LinesOff(const TerminalCapabilities& caps) {
  if (caps.utf8) return {};
  switch (caps.line_drawing) {
    case LineDrawing::kDesignate:
      return "\x1b(B";
    case LineDrawing::kShift:
      return "\x0f";
    default:
      return {};
  }
}

// The terminal's 16 palette entries as the adapter's colours, by ANSI number (OSC 4).
std::string AdapterPalette() {
  std::string out = "\x1b]4";
  char entry[32];
  for (int ansi = 0; ansi < 16; ++ansi) {
    const Rgb c = kCgaPalette[static_cast<std::size_t>(AnsiColour(ansi))];
    std::snprintf(entry, sizeof entry, ";%d;rgb:%02x/%02x/%02x", ansi, c.r, c.g, c.b);
    out += entry;
  }
  return out + "\x1b\\";
}

// Puts the terminal's palette back to its defaults (OSC 104).
constexpr std::string_view kPaletteBack = "\x1b]104\x1b\\";

// True when the terminal's line-drawing set has the DEC line character line.
bool DrawsLine(const TerminalCapabilities& caps, char line) {
  const std::size_t bit = kDecLineCharacters.find(line);
  return caps.line_drawing != LineDrawing::kNone && bit != std::string_view::npos &&
         (caps.lines_missing & (1u << bit)) == 0;
}

}  // namespace

Layout Layout::For(int cols, int rows, bool with_view) {
  Layout l;
  l.cols = cols;
  l.rows = rows;
  if (cols < kScreenColumns || rows < kScreenRows) {
    l.view = with_view && cols >= kSmallestViewColumns && rows >= kSmallestViewRows;
    l.too_small = !l.view;
    return l;
  }
  l.ring_cols = std::min(kRingColumns, (cols - kScreenColumns) / 2);
  l.ring_rows = std::min(kRingRows, (rows - kScreenRows) / 2);
  l.left = (cols - kScreenColumns) / 2 + 1;
  l.top = (rows - kScreenRows) / 2 + 1;
  return l;
}

// Every code as the byte it is.
constexpr std::array<char, 256> kCodes = [] {
  std::array<char, 256> codes{};
  for (int c = 0; c < 256; ++c) codes[static_cast<std::size_t>(c)] = static_cast<char>(c);
  return codes;
}();

void ScreenWriter::MakeGlyphs() {
  for (int code = 0; code < 256; ++code) {
    const auto c = static_cast<std::uint8_t>(code);
    std::string_view bytes = Cp437ToUtf8(c);
    bool lines = false;
    // Without UTF-8: line drawing where the terminal's set has the line, or the nearest ASCII
    // character.
    if (!caps_.utf8 && caps_.cp437 && c >= 32 && c != 127) {
      bytes = std::string_view(&kCodes[c], 1);
    } else if (!caps_.utf8 && c >= 179 && c <= 218 && DrawsLine(caps_, kDecLines[c - 179u])) {
      bytes = kDecLines.substr(c - 179u, 1);
      lines = true;
    } else if (!caps_.utf8 && c < 32) {
      bytes = kAsciiLow.substr(c, 1);
    } else if (!caps_.utf8 && c >= 127) {
      bytes = kAsciiHigh.substr(c - 127u, 1);
    }
    Glyph& g = glyphs_[c];
    g = {};
    bytes.copy(g.text, sizeof g.text);
    g.size = static_cast<std::uint8_t>(std::min(bytes.size(), sizeof g.text));
    g.lines = lines;
  }
}

void ScreenWriter::WriteGlyph(std::string& out, std::uint8_t code, Pen& pen) const {
  const Glyph& g = GlyphOf(code);
  if (!caps_.utf8 && caps_.line_drawing != LineDrawing::kNone && pen.lines != int{g.lines}) {
    const bool shift = caps_.line_drawing == LineDrawing::kShift;
    out += g.lines ? (shift ? "\x0e" : "\x1b(0") : (shift ? "\x0f" : "\x1b(B");
    pen.lines = g.lines;
  }
  out += g.bytes();
}

ScreenWriter::ScreenWriter(ColourMode mode, int cols, int rows, TerminalCapabilities caps)
    : mode_(mode), caps_(caps), palette_back_(kPaletteBack) {
  MakeGlyphs();
  Resize(cols, rows);
}

void ScreenWriter::Resize(int cols, int rows) {
  layout_ = Layout::For(cols, rows);
  width_ = layout_.view ? cols : kScreenColumns + 2 * layout_.ring_cols;
  height_ = layout_.view ? rows : kScreenRows + 2 * layout_.ring_rows;
  follow_.Resize(cols, rows);
  shown_.assign(static_cast<std::size_t>(width_ * height_), Shown{});
  target_ = shown_;
  changed_.fill(0);
  valid_ = false;
}

ScreenWriter::Shown ScreenWriter::Blank(std::uint8_t colour) const {
  if (mode_ == ColourMode::kMono) {
    // Reverse where the adapter's background and the terminal's differ in lightness.
    const bool light = Luminance(colour) >= kLightBackground;
    return {32, static_cast<std::uint8_t>(light != caps_.light_background ? kReverse : 0), 0};
  }
  return {32, colour, colour};
}

ScreenWriter::Shown ScreenWriter::Resolve(std::uint16_t cell, const Frame& frame) const {
  const CellLook look = LookOf(cell, frame);
  if (IsBlank(look.glyph)) return Blank(look.bg);
  if (mode_ == ColourMode::kMono) {
    // Bright ink is bold on a dark background, the terminal's either way round.
    const bool light = Luminance(look.bg) >= kLightBackground;
    std::uint8_t style = light != caps_.light_background ? kReverse : 0;
    if (!light && look.fg >= 8) style |= kBold;
    return {look.glyph, style, 0};
  }
  return {look.glyph, look.fg, look.bg};
}

bool ScreenWriter::NeedsColours(const Shown& s) const {
  if (mode_ == ColourMode::kMono) {
    const int want = IsBlank(s.glyph) ? (s.fg & kReverse) : s.fg;
    const int have = IsBlank(s.glyph) ? (pen_.fg & kReverse) : pen_.fg;
    return pen_.fg < 0 || want != have;
  }
  if (pen_.bg != s.bg) return true;
  return !IsBlank(s.glyph) && pen_.fg != s.fg;  // a blank shows no ink
}

void ScreenWriter::SetColours(std::string& out, const Shown& s) {
  if (!NeedsColours(s)) return;
  if (mode_ == ColourMode::kMono) {
    out += "\x1b[0";
    if (s.fg & kBold) out += ";1";
    if (s.fg & kReverse) out += ";7";
    out += 'm';
    pen_.fg = s.fg;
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
  if (!IsBlank(s.glyph) && pen_.fg != s.fg) {
    part(true, s.fg);
    pen_.fg = s.fg;
  }
  if (pen_.bg != s.bg) {
    part(false, s.bg);
    pen_.bg = s.bg;
  }
  out += 'm';
}

// The moves are weighed by their lengths and only the shortest is written: a frame weighs
// several for each cell it draws.

// The decimal digits of n (n >= 0).
int Digits(int n) {
  int d = 1;
  for (; n >= 10; n /= 10) ++d;
  return d;
}

// CSI n and a final byte, n left out where it is 1 (the default).
int CountedLength(int n) {
  return 3 + (n == 1 ? 0 : Digits(n));
}
void AppendCounted(std::string& out, int n, char final) {
  out += "\x1b[";
  if (n != 1) AppendNumber(out, n);
  out += final;
}

// The shortest way to move the cursor by a number of columns on its row: backspaces for up to
// three to the left, else CUB or CUF.
int HorizontalLength(int delta) {
  if (delta == 0) return 0;
  if (delta < 0 && delta >= -3) return -delta;
  return CountedLength(delta < 0 ? -delta : delta);
}
void AppendHorizontal(std::string& out, int delta) {
  if (delta == 0) return;
  if (delta < 0 && delta >= -3) {
    out.append(static_cast<std::size_t>(-delta), '\b');
  } else {
    AppendCounted(out, delta < 0 ? -delta : delta, delta < 0 ? 'D' : 'C');
  }
}

// The region reaches the terminal's left and right edges: the line below goes on from a line's
// last cell.
bool ScreenWriter::FullWidth() const {
  return layout_.left - layout_.ring_cols == 1 && width_ == layout_.cols;
}

// Where the cursor stands after a glyph written at col.
void ScreenWriter::Advance(Pen& pen, int col) const {
  if (col < layout_.cols) {
    pen.col = col + 1;
  } else if (caps_.wrap) {
    pen.col = layout_.cols + 1;  // waiting in the last column to wrap
  } else {
    pen.col = pen.row = -1;  // some terminals wrap at once, some wait: unsure
  }
}

// Moves the cursor to row and col; glyph_next says a glyph is written there next, so that a
// cursor waiting to wrap at the line's end already stands at the start of the line below.
void ScreenWriter::MoveTo(std::string& out, int row, int col, bool glyph_next) {
  if (row == pen_.row && col == pen_.col) return;
  const bool waiting = pen_.row > 0 && pen_.col > layout_.cols;
  if (waiting && glyph_next && row == pen_.row + 1 && col == 1) {
    pen_.row = row;
    pen_.col = col;
    return;
  }
  // CUP, weighed against the relative moves and rewriting the cells in between; the first of
  // the shortest is taken.
  enum class Way { kCup, kReturnFirst, kVertical, kFeedsReturn, kFill };
  Way best = Way::kCup;
  int best_length = 4 + Digits(row) + Digits(col);
  const auto consider = [&](Way way, int length) {
    if (length < best_length) {
      best = way;
      best_length = length;
    }
  };
  // Relative moves: down by line feeds (never at the last row, where one would scroll) or CUD,
  // up by CUU, then along the row by backspaces, CUB or CUF, or from column 1. Where a line feed
  // may also go to column 1, it serves only on the way to column 1. A cursor waiting to wrap
  // goes to column 1 first: terminals differ on where it moves from.
  const int down = row - pen_.row;
  const int feeds = down > 0 && down <= 2 && row <= layout_.rows ? down : 0;
  const bool vertical_feeds = feeds > 0 && caps_.bare_line_feed;
  const int vertical = down == 0 ? 0 : vertical_feeds ? feeds : CountedLength(std::abs(down));
  const int feeds_or_vertical = feeds > 0 ? feeds : vertical;
  const auto append_vertical = [&](bool as_feeds) {
    if (as_feeds) {
      out.append(static_cast<std::size_t>(feeds), '\n');
    } else if (down != 0) {
      AppendCounted(out, std::abs(down), down > 0 ? 'B' : 'A');
    }
  };
  if (pen_.row > 0) {
    if (waiting) {
      consider(Way::kReturnFirst, 1 + feeds_or_vertical + HorizontalLength(col - 1));
    } else {
      consider(Way::kVertical, vertical + HorizontalLength(col - pen_.col));
      consider(Way::kFeedsReturn, feeds_or_vertical + 1 + HorizontalLength(col - 1));
    }
  }
  // Rewriting the cells in between costs their bytes when they need no colour change: along
  // the row, or on from the row's end to the line below where the cursor wraps there.
  const int top = layout_.top - layout_.ring_rows, left = layout_.left - layout_.ring_cols;
  const int from = (pen_.row - top) * width_ + pen_.col - left;
  const int to = (row - top) * width_ + col - left;
  const bool along = row == pen_.row && col > pen_.col && pen_.col >= left;
  const bool over =
      caps_.wrap && FullWidth() && row == pen_.row + 1 && pen_.col >= 1 && (col > 1 || glyph_next);
  if (pen_.row > 0 && (along || over) && from >= 0 && from < to && to <= width_ * height_) {
    int fill = 0;
    bool ok = true;
    for (int i = from; ok && i < to && fill < best_length; ++i) {
      const Shown& s = target_[static_cast<std::size_t>(i)];
      const Glyph& g = GlyphOf(s.glyph);
      ok = !NeedsColours(s) && (caps_.utf8 || pen_.lines == int{g.lines});
      fill += static_cast<int>(g.bytes().size());
    }
    if (ok) consider(Way::kFill, fill);
  }
  switch (best) {
    case Way::kCup:
      AppendCup(out, row, col);
      break;
    case Way::kReturnFirst:
      out += '\r';
      append_vertical(feeds > 0);
      AppendHorizontal(out, col - 1);
      break;
    case Way::kVertical:
      append_vertical(vertical_feeds);
      AppendHorizontal(out, col - pen_.col);
      break;
    case Way::kFeedsReturn:
      append_vertical(feeds > 0);
      out += '\r';
      AppendHorizontal(out, col - 1);
      break;
    case Way::kFill:
      for (int i = from; i < to; ++i)
        out += GlyphOf(target_[static_cast<std::size_t>(i)].glyph).bytes();
      break;
  }
  pen_.row = row;
  pen_.col = col;
}

int ScreenWriter::TerminalRow(int index) const {
  return layout_.top - layout_.ring_rows + index / width_;
}

int ScreenWriter::TerminalCol(int index) const {
  return layout_.left - layout_.ring_cols + index % width_;
}

int ScreenWriter::NextChanged(int from) const {
  const int size = width_ * height_;
  if (from >= size) return size;
  auto w = static_cast<std::size_t>(from) / 64;
  std::uint64_t bits = changed_[w] & (~std::uint64_t{0} << (from % 64));
  while (bits == 0) {
    if (++w == changed_.size()) return size;
    bits = changed_[w];
  }
  return std::min(size, static_cast<int>(w * 64) + std::countr_zero(bits));
}

// The cell at index as this frame wants it; a change from what the terminal shows is marked.
void ScreenWriter::Target(int index, const Shown& s) {
  const auto k = static_cast<std::size_t>(index);
  target_[k] = s;
  if (!valid_ || !(shown_[k] == s)) changed_[k / 64] |= std::uint64_t{1} << (k % 64);
}

bool ScreenWriter::Erasable(const Shown& s) const {
  if (!IsBlank(s.glyph)) return false;
  // An erased cell has no attributes: in mono it shows a plain blank, and in colour the
  // background set only where the terminal erases in it.
  if (mode_ == ColourMode::kMono) return (s.fg & kReverse) == 0;
  return caps_.bce;
}

void ScreenWriter::Put(std::string& out, int index) {
  const int row = TerminalRow(index);
  const int col = TerminalCol(index);
  const Shown& s = target_[static_cast<std::size_t>(index)];
  MoveTo(out, row, col);
  SetColours(out, s);
  WriteGlyph(out, s.glyph, pen_);
  Advance(pen_, col);
}

// Whether ED may erase from the end of the row before row_end to the end of the screen in s,
// and what it would add: -1 where the region does not reach the terminal's edges or no cell to
// draw after row_end shows s; else how many cells that do not show s it would make ones to draw.
// glyphs: the bytes of the glyphs it would leave to draw after row_end.
int ScreenWriter::EraseToEnd(int row_end, const Shown& s, int& glyphs) {
  if (!caps_.ed || !FullWidth() || layout_.top - layout_.ring_rows + height_ - 1 != layout_.rows)
    return -1;
  // Counted row by row from the end, once for each look erased in while the cells to draw stay
  // as they are (most frames erase in one or two).
  if (trial_ || !tally_known_ || !(tally_look_ == s)) {
    const int first = trial_ ? row_end / width_ : 0;
    tally_.assign(static_cast<std::size_t>(height_ + 1), Tally{});
    for (int r = height_ - 1; r >= first; --r) {
      Tally t = tally_[static_cast<std::size_t>(r + 1)];
      for (int i = r * width_; i < (r + 1) * width_; ++i) {
        const Shown& cell = target_[static_cast<std::size_t>(i)];
        if (cell == s) {
          t.saves += Changed(i);
          continue;
        }
        t.added += !Changed(i);
        if (!IsBlank(cell.glyph)) t.glyphs += static_cast<int>(GlyphOf(cell.glyph).bytes().size());
      }
      tally_[static_cast<std::size_t>(r)] = t;
    }
    tally_known_ = !trial_;
    tally_look_ = s;
  }
  const Tally& t = tally_[static_cast<std::size_t>(row_end / width_)];
  glyphs = t.glyphs;
  return t.saves > 0 ? t.added : -1;
}

// After ED from row_end on in s: the cells to draw are those that do not show s.
void ScreenWriter::Erased(int row_end, const Shown& s) {
  tally_known_ = false;
  for (int i = row_end; i < width_ * height_; ++i) {
    const auto k = static_cast<std::size_t>(i);
    const std::uint64_t bit = std::uint64_t{1} << (k % 64);
    if (target_[k] == s) {
      changed_[k / 64] &= ~bit;
    } else {
      changed_[k / 64] |= bit;
    }
  }
}

// Draws every cell still to draw from index on, as Render does.
void ScreenWriter::DrawFrom(std::string& out, int index) {
  const int size = width_ * height_;
  for (int i = NextChanged(index), next = index; i < size; i = NextChanged(i + 1)) {
    if (i >= next) next = Draw(out, i);
  }
}

// The bytes DrawFrom(index) would write, or as many as limit where that is fewer, with no ED
// that leaves more to draw; the writer's state left as it is.
std::size_t ScreenWriter::BytesFrom(int index, std::size_t limit) {
  const Pen pen = pen_;
  const Cells changed = changed_;
  trial_ = true;
  std::string out;
  const int size = width_ * height_;
  for (int i = NextChanged(index), next = index; i < size && out.size() < limit;
       i = NextChanged(i + 1)) {
    if (i >= next) next = Draw(out, i);
  }
  trial_ = false;
  pen_ = pen;
  changed_ = changed;
  return out.size();
}

// The frame drawn from the start of candidate c on with ED there into out, cut back to where c
// began: the bytes it comes to, or limit where it would reach that. The cells to draw are left
// as ED leaves them.
std::size_t ScreenWriter::EraseAt(std::string& out, const EraseCandidate& c, std::size_t limit,
                                  bool draw) {
  pen_ = c.pen;
  changed_ = c.changed;
  out.resize(c.offset);
  MoveTo(out, TerminalRow(c.index), TerminalCol(c.index), false);
  SetColours(out, c.s);
  out += "\x1b[J";
  if (out.size() + static_cast<std::size_t>(c.glyphs) >= limit) return limit;
  Erased(c.row_end, c.s);
  if (!draw) return out.size() + BytesFrom(NextChanged(c.row_end), limit - out.size());
  trial_ = true;
  DrawFrom(out, NextChanged(c.row_end));
  trial_ = false;
  return out.size();
}

// Draws the changed cell at index, and with it the cells after it on its row that show the
// same, where erasing or repeating brings them up to date in fewer bytes than writing them.
// Returns the index of the first cell it left to draw.
int ScreenWriter::Draw(std::string& out, int index) {
  const int size = width_ * height_;
  const Shown s = target_[static_cast<std::size_t>(index)];
  const int row_end = (index / width_ + 1) * width_;
  int run_end = index + 1;  // the cells from index up to run_end all show s
  int last = index;         // the last of them that changed
  while (run_end < row_end && target_[static_cast<std::size_t>(run_end)] == s) {
    if (Changed(run_end)) last = run_end;
    ++run_end;
  }
  const bool erase = Erasable(s);
  const bool to_line_end = run_end == row_end && TerminalCol(row_end - 1) == layout_.cols;
  const bool el = caps_.el && erase && to_line_end;
  if (last == index && !el) {
    Put(out, index);
    return index + 1;
  }
  const auto next_changed = [&](int from) { return NextChanged(from); };
  // The move and colours before a glyph, and before an erase (which needs the cursor truly
  // there, not waiting to wrap to it).
  const Pen before = pen_;
  std::string lead, erase_lead;
  MoveTo(lead, TerminalRow(index), TerminalCol(index));
  SetColours(lead, s);
  const Pen start = pen_;
  pen_ = before;
  MoveTo(erase_lead, TerminalRow(index), TerminalCol(index), false);
  SetColours(erase_lead, s);
  const Pen erase_start = pen_;
  pen_ = start;
  const int cells = last - index + 1;
  // Everything from here on that shows s erased with the rest, what does not drawn after: at
  // once where that adds no cell to draw, else where the whole rest comes out shorter.
  int glyphs = 0;
  const int added = el ? EraseToEnd(row_end, s, glyphs) : -1;
  const auto erase_to_end = [&] {
    out += erase_lead + "\x1b[J";
    pen_ = erase_start;
    Erased(row_end, s);
    return NextChanged(row_end);
  };
  if (added == 0) return erase_to_end();

  // The ways to draw the run, each with where it leaves the cursor and which cell is next.
  std::size_t count_ways = 0;
  const auto way = [&](const std::string& first, const Pen& after, int next) -> std::string& {
    Way& w = ways_[count_ways++];
    w.bytes = first;
    w.after = after;
    w.next = next;
    return w.bytes;
  };
  {
    // Cell by cell, passing over the unchanged ones as any changed cell does.
    std::string& bytes = way(lead, {}, 0);
    WriteGlyph(bytes, s.glyph, pen_);
    Advance(pen_, TerminalCol(index));
    for (int i = index + 1; i <= last; ++i) {
      if (Changed(i)) Put(bytes, i);
    }
    ways_[0].after = pen_;
    ways_[0].next = next_changed(last + 1);
  }
  if (caps_.rep && cells > 1 && (caps_.rep_unicode || GlyphOf(s.glyph).bytes().size() == 1)) {
    Pen after = start;
    std::string& bytes = way(lead, {}, next_changed(last + 1));
    WriteGlyph(bytes, s.glyph, after);
    const int col = TerminalCol(last);
    // A repeat that stops on the last column but one leaves some terminals (libvterm) waiting
    // to wrap, as if it had filled the last column too: the cursor's place is unsure there.
    after.col = col + 1 < layout_.cols ? col + 1 : -1;
    if (after.col < 0) after.row = -1;
    AppendCounted(bytes, cells - 1, 'b');
    ways_[count_ways - 1].after = after;
  }
  if (caps_.ech && erase) {
    std::string& bytes = way(erase_lead, erase_start, next_changed(last + 1));
    AppendCounted(bytes, cells, 'X');
  }
  if (el) way(erase_lead, erase_start, next_changed(row_end)) += "\x1b[K";

  // The shortest, counting the way to the next cell to draw.
  std::size_t best = 0, best_cost = 0;
  std::string& then = then_;
  for (std::size_t w = 0; w < count_ways; ++w) {
    pen_ = ways_[w].after;
    then.clear();
    if (ways_[w].next < size) {
      MoveTo(then, TerminalRow(ways_[w].next), TerminalCol(ways_[w].next));
      SetColours(then, target_[static_cast<std::size_t>(ways_[w].next)]);
    }
    const std::size_t cost = ways_[w].bytes.size() + then.size();
    if (w == 0 || cost < best_cost) {
      best = w;
      best_cost = cost;
    }
  }
  // An ED that leaves more to draw is weighed once the frame has been drawn without one.
  if (added > 0 && !trial_)
    candidates_.push_back({index, row_end, s, before, out.size(), glyphs, changed_});
  out += ways_[best].bytes;
  pen_ = ways_[best].after;
  return ways_[best].next;
}

namespace {

// Text broken into lines of at most width characters at blanks; a word longer than a line is
// broken where the line ends.
std::vector<std::string> WrapWords(const std::string& text, int width) {
  const auto room = static_cast<std::size_t>(std::max(width, 1));
  std::vector<std::string> lines;
  std::string line;
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t blank = text.find(' ', at);
    std::string word = text.substr(at, blank == std::string::npos ? std::string::npos : blank - at);
    at = blank == std::string::npos ? text.size() : blank + 1;
    if (word.empty()) continue;
    if (!line.empty() && line.size() + 1 + word.size() <= room) {
      line += ' ' + word;
      continue;
    }
    if (!line.empty()) lines.push_back(line);
    while (word.size() > room) {
      lines.push_back(word.substr(0, room));
      word.erase(0, room);
    }
    line = word;
  }
  if (!line.empty()) lines.push_back(line);
  return lines;
}

}  // namespace

std::vector<MessageLine> TooSmallMessage(const Layout& layout) {
  // What is wrong, and how to go on, each line centred, broken at blanks to the terminal's
  // width (a word is broken only where a line is narrower than it), the lines centred in the
  // height. The longest of the wordings whose lines the height holds, so that what is said is
  // said whole (down to 20x6 the first two); where none fits, as many lines of the last as fit.
  const std::string size = std::to_string(layout.cols) + "x" + std::to_string(layout.rows);
  const std::vector<std::vector<std::string>> wordings = {
      {"KESTREL needs a terminal of at least 80x25; this one is " + size,
       "Enlarge it to go on, or press Ctrl+C to quit."},
      {"This terminal is " + size + "; KESTREL needs 80x25.",
       "Enlarge it, or press Ctrl+C to quit."},
      {size + ": 80x25 needed.", "Ctrl+C quits."},
  };
  const int width = std::max(layout.cols, 1), height = std::max(layout.rows, 1);
  std::vector<std::string> lines;
  for (const std::vector<std::string>& wording : wordings) {
    lines.clear();
    for (const std::string& paragraph : wording) {
      for (std::string& line : WrapWords(paragraph, width)) lines.push_back(std::move(line));
    }
    if (static_cast<int>(lines.size()) <= height) break;
  }
  const int shown = std::min(static_cast<int>(lines.size()), height);
  const int first_row = (height - shown) / 2 + 1;
  std::vector<MessageLine> out;
  for (int i = 0; i < shown; ++i) {
    std::string& text = lines[static_cast<std::size_t>(i)];
    const int col = std::max(1, (width - static_cast<int>(text.size())) / 2 + 1);
    out.push_back({first_row + i, col, std::move(text)});
  }
  return out;
}

std::string ScreenWriter::TooSmallMessage() const {
  std::string out = std::string(LinesOff(caps_)) + "\x1b[0m\x1b[2J";
  for (const MessageLine& line : kestrel::TooSmallMessage(layout_)) {
    out += Cup(line.row, line.col) + line.text;
  }
  return out;
}

// In a view: the view follows the frame's work.
void ScreenWriter::ViewFollows(const Frame& frame, const CellSet& cells) {
  // The work is where the cells now differ from the last frame written (blinking aside), or a
  // pointer that moved on the terminal, which holds it still.
  std::optional<kestrel_internal::ViewFocus> focus;
  if (!std::exchange(pointer_moved_, false)) {
    CellSet written;
    cells.ForEach([&](int i) {
      const auto k = static_cast<std::size_t>(i);
      if (!valid_ || frame.cells[k] != last_frame_.cells[k]) written.Add(i);
    });
    focus = kestrel_internal::FocusOf(frame, written);
  }
  view_moved_ = follow_.Follow(focus);
  layout_.view_row = follow_.row();
  layout_.view_col = follow_.col();
}

// In a view: the terminal's cells are the screen's cells under them (all of them where the view
// moved), with a mark for each edge that has more of the screen beyond (ViewEdgeMark), an arrow
// pointing there in black on light grey over the cell it covers.
void ScreenWriter::TargetView(const Frame& frame, const CellSet& cells) {
  const bool moved = view_moved_;
  const int row0 = follow_.row(), col0 = follow_.col();
  const auto mark_at = [&](int r, int c) -> std::optional<Shown> {
    const std::optional<std::uint8_t> arrow =
        kestrel_internal::ViewEdgeMark(r, c, width_, height_, row0, col0);
    if (!arrow) return std::nullopt;
    return mode_ == ColourMode::kMono ? Shown{*arrow, kReverse, 0} : Shown{*arrow, 0, 7};
  };
  const auto target = [&](int r, int c) {
    const auto m = mark_at(r, c);
    const auto i = static_cast<std::size_t>((r + row0) * kScreenColumns + c + col0);
    Target(r * width_ + c, m ? *m : Resolve(frame.cells[i], frame));
  };
  if (moved || !valid_) {
    for (int r = 0; r < height_; ++r) {
      for (int c = 0; c < width_; ++c) target(r, c);
    }
    return;
  }
  cells.ForEach([&](int i) {
    const int r = i / kScreenColumns - row0, c = i % kScreenColumns - col0;
    if (r >= 0 && r < height_ && c >= 0 && c < width_) target(r, c);
  });
}

std::string ScreenWriter::Render(const Frame& frame) {
  if (layout_.too_small) {
    if (valid_) return {};
    valid_ = true;
    pen_ = {};
    return TooSmallMessage();
  }
  // Most frames change nothing: the drawing pace is one cell a scan line. The terminal shows
  // this frame then as much as the last, so the next frame's damage is told against this one.
  if (valid_ && frame == last_frame_ && !(layout_.view && follow_.Pending())) {
    last_frame_.mark = frame.mark;
    return {};
  }
  // The cells that can look different from the last frame written, by the machine's damage
  // record; all of them when the terminal's content is unknown. Every other cell of target_
  // still holds what the terminal shows.
  const bool blink_changed =
      frame.blink_on != last_frame_.blink_on || frame.blink_enabled != last_frame_.blink_enabled;
  const bool border_changed = !valid_ || frame.border != last_frame_.border;
  CellSet cells;
  if (valid_) {
    cells = frame.ChangedSince(last_frame_.mark, blink_changed);
  } else {
    cells.AddAll();
  }
  if (layout_.view) ViewFollows(frame, cells);
  // All of the frame but its damage, which the next frame's is not told against.
  last_frame_.cells = frame.cells;
  last_frame_.border = frame.border;
  last_frame_.blink_on = frame.blink_on;
  last_frame_.blink_enabled = frame.blink_enabled;
  last_frame_.mark = frame.mark;
  std::fill(changed_.begin(), changed_.end(), 0);
  if (layout_.view) TargetView(frame, cells);
  const int ring_top = layout_.ring_rows, ring_left = layout_.ring_cols;
  if (!layout_.view)
    cells.ForEach([&](int i) {
      const int r = i / kScreenColumns + ring_top, c = i % kScreenColumns + ring_left;
      Target(r * width_ + c, Resolve(frame.cells[static_cast<std::size_t>(i)], frame));
    });
  if (border_changed && !layout_.view) {
    const Shown ring = Blank(frame.border);
    for (int r = 0; r < height_; ++r) {
      const bool screen_row = r >= ring_top && r < ring_top + kScreenRows;
      for (int c = 0; c < width_; ++c) {
        if (!screen_row || c < ring_left || c >= ring_left + kScreenColumns)
          Target(r * width_ + c, ring);
      }
    }
  }
  std::string out;
  if (!valid_) {
    // Line drawing by shifting needs the line-drawing set as G1.
    if (!caps_.utf8 && caps_.line_drawing == LineDrawing::kShift) out += "\x1b)0";
    // The palette too, since whoever had the terminal meanwhile may have changed it.
    if (caps_.palette && mode_ == ColourMode::k16) out += AdapterPalette();
    out += "\x1b[0m\x1b[2J";
    pen_ = {};
  }
  // Each changed cell is drawn, or drawn with a run that an earlier one began.
  const int size = width_ * height_;
  for (int i = NextChanged(0); i < size; i = NextChanged(i + 1)) {
    changed_glyph_bytes_ += GlyphOf(target_[static_cast<std::size_t>(i)].glyph).bytes().size();
  }
  // ED may take cells off those to draw, so the ones to show are kept aside.
  drawn_ = changed_;
  candidates_.clear();
  tally_known_ = false;
  DrawFrom(out, 0);
  // An ED that leaves more cells to draw than it erases, where the frame comes out shorter with
  // it than without: the one that makes it shortest.
  if (!candidates_.empty()) {
    const Pen end = pen_;
    std::size_t best = out.size();
    const EraseCandidate* chosen = nullptr;
    std::string trial;
    for (const EraseCandidate& c : candidates_) {
      if (c.offset + 3 + static_cast<std::size_t>(c.glyphs) >= best) continue;
      trial.assign(out, 0, c.offset);
      const std::size_t bytes = EraseAt(trial, c, best, false);
      if (bytes < best) {
        best = bytes;
        chosen = &c;
      }
    }
    if (chosen != nullptr) {
      EraseAt(out, *chosen, SIZE_MAX, true);
    } else {
      pen_ = end;
    }
  }
  changed_.swap(drawn_);
  for (int i = NextChanged(0); i < size; i = NextChanged(i + 1)) {
    shown_[static_cast<std::size_t>(i)] = target_[static_cast<std::size_t>(i)];
  }
  valid_ = true;
  return out;
}

void ScreenWriter::SetPaletteBack(const std::array<std::string, 16>& entries) {
  palette_back_.clear();
  for (int ansi = 0; ansi < 16; ++ansi) {
    const std::string& entry = entries[static_cast<std::size_t>(ansi)];
    const std::string number = std::to_string(ansi);
    palette_back_ += entry.empty() ? "\x1b]104;" + number + "\x1b\\"
                                   : "\x1b]4;" + number + ";" + entry + "\x1b\\";
  }
}

std::string ScreenWriter::CursorTo(int row, int col) {
  std::string out;
  if (!valid_ || layout_.too_small || row < 1 || row > kScreenRows || col < 1 ||
      col > kScreenColumns) {
    return out;
  }
  if (layout_.view) {
    // Through the view: nowhere when the cell is outside it.
    const int r = row - layout_.view_row, c = col - layout_.view_col;
    if (r >= 1 && r <= layout_.rows && c >= 1 && c <= layout_.cols) MoveTo(out, r, c, false);
    return out;
  }
  MoveTo(out, layout_.top + row - 1, layout_.left + col - 1, false);
  return out;
}

std::string ScreenWriter::Begin() const {
  return "\x1b[?25l\x1b[0m\x1b[2J";
}

std::string ScreenWriter::End(bool line_below) const {
  const int last = layout_.too_small || layout_.view
                       ? layout_.rows
                       : layout_.top + kScreenRows - 1 + layout_.ring_rows;
  return std::string(LinesOff(caps_)) +
         (caps_.palette && mode_ == ColourMode::k16 ? palette_back_ : std::string()) +
         "\x1b[0m\x1b[?25h" + Cup(std::max(1, last), 1) + (line_below ? "\r\n" : "");
}

}  // namespace kestrel
