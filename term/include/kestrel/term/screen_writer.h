/// \file
/// Brings a terminal up to date with the adapter's screen: only the cells that differ from the
/// last frame it wrote, with as few cursor moves and colour changes as it can (erasing and
/// repeating where the terminal offers it), every character code as its code page 437 glyph,
/// blink done here at the adapter's rate, the 80x25 screen centred with a ring of the border
/// colour around it where there is room.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "kestrel/pc/screen_cells.h"
#include "kestrel/term/colours.h"
#include "kestrel/term/detail/screen_view.h"
#include "kestrel/term/frame.h"

namespace kestrel {

/// How a terminal without UTF-8 draws lines: not at all (ASCII stand-ins), or with DEC special
/// graphics, shifted in by ESC ( 0 and out by ESC ( B, or set up as G1 (ESC ) 0) and shifted in
/// by SO and out by SI.
enum class LineDrawing { kNone, kDesignate, kShift };

/// The DEC special graphics characters that lines are drawn with: the corners (j k l m), the
/// cross (n), the horizontal line (q), the tees (t u v w) and the vertical line (x), in the order
/// of TerminalCapabilities::lines_missing's bits.
inline constexpr std::string_view kDecLineCharacters = "jklmnqtuvwx";

/// Where the screen and its border ring stand in a terminal of cols x rows (all 1-based).
struct Layout {
  int cols = kScreenColumns;  ///< the terminal's width
  int rows = kScreenRows;     ///< the terminal's height
  int left = 1;               ///< the screen's first column
  int top = 1;                ///< the screen's first row
  int ring_cols = 0;          ///< border ring width at each side: up to kRingColumns
  int ring_rows = 0;          ///< border ring height at top and bottom: up to kRingRows
  /// Under kSmallestViewColumns x kSmallestViewRows: no screen, a message instead.
  bool too_small = false;
  /// Under 80x25 but not too small: the terminal shows the part of the screen that fills it,
  /// from the PC's row view_row and column view_col on (0-based), and no ring.
  bool view = false;
  int view_row = 0;  ///< with view: the screen's row shown in the terminal's first row
  int view_col = 0;  ///< with view: the screen's column shown in the terminal's first column
  /// The screen centred in a terminal of that size, with as much of the ring as fits; in a
  /// smaller one a view of its top left part (with_view), or the message.
  static Layout For(int cols, int rows, bool with_view = true);
};

/// The narrowest terminal that shows a view of the screen; below it, the too-small message.
inline constexpr int kSmallestViewColumns = 20;
/// The lowest terminal that shows a view of the screen; below it, the too-small message.
inline constexpr int kSmallestViewRows = 5;

/// A line of text at a row and column of a terminal (1-based).
struct MessageLine {
  int row = 1;       ///< the terminal's row
  int col = 1;       ///< the first column
  std::string text;  ///< ASCII
  /// Lines are equal when place and text are.
  friend bool operator==(const MessageLine&, const MessageLine&) = default;
};
/// What a terminal too small for the screen (layout.too_small) shows instead: the size it needs
/// and that Ctrl+C quits, wrapped to its width with every word kept down to 20 columns, each
/// line centred, the lines centred in its height, as many as it holds.
std::vector<MessageLine> TooSmallMessage(const Layout& layout);

/// What a terminal offers besides cursor moves, colours and glyphs (from its terminfo entry).
/// With none of it the writer uses only what every terminal it supports has.
struct TerminalCapabilities {
  bool ech = false;  ///< ECH (CSI n X): erases n cells from the cursor on, the cursor stays
  bool el = false;   ///< EL (CSI K): erases from the cursor to the end of the line
  /// ED (CSI J): erases from the cursor to the end of the screen (used where the drawn region
  /// reaches the terminal's right and bottom edges and its left one)
  bool ed = false;
  bool rep = false;  ///< REP (CSI n b): the ASCII character just written, n times more
  /// REP repeats any glyph, also one of several UTF-8 bytes (terminfo promises only ASCII).
  bool rep_unicode = false;
  bool bce = false;  ///< erased cells take the background colour set (else the default one)
  /// A glyph written in the last column leaves the cursor there waiting to wrap, and the next
  /// glyph goes to the first column of the line below (automatic margins, the wrap deferred).
  bool wrap = false;
  /// Line feeds only move down: false where a line feed may also go to column 1 (a recording
  /// shown on a terminal that turns it into carriage return and line feed).
  bool bare_line_feed = true;
  /// Glyphs as UTF-8 (the locale's character set is); else every byte written is ASCII: line
  /// drawing through line_drawing, every other glyph as its nearest ASCII character.
  bool utf8 = true;
  LineDrawing line_drawing = LineDrawing::kNone;  ///< without UTF-8: how lines are drawn
  /// With line_drawing: the line characters the terminal's set lacks, bit i for
  /// kDecLineCharacters[i]; a glyph drawn with one of them is its ASCII stand-in (+ - |).
  std::uint16_t lines_missing = 0;
  /// Without UTF-8: glyphs as their code page 437 bytes as they are (a bulletin-board client's
  /// terminal, which shows the code page), but for the codes below 32 and 127, which such a
  /// terminal takes as controls: those as their nearest ASCII character.
  bool cp437 = false;
  /// In 16 colours: the terminal's 16 palette entries are set to the adapter's colours (OSC 4)
  /// with every full drawing, and put back by the bytes that hand the terminal back (each entry
  /// as SetPaletteBack gave it, else reset to the terminal's default, OSC 104).
  bool palette = false;
  /// In mono: the terminal's own background is light (it answered OSC 11 so). The screen then
  /// keeps its look, dark with light ink, rather than showing as its negative: reverse video
  /// goes where the adapter's background is dark, plain where it is light.
  bool light_background = false;
  /// Capabilities are equal when all their parts are.
  friend bool operator==(const TerminalCapabilities&, const TerminalCapabilities&) = default;
};

/// Turns frames into the bytes that bring a terminal up to date.
class ScreenWriter {
 public:
  /// A writer for a terminal of cols x rows that shows colours as mode and offers caps.
  explicit ScreenWriter(ColourMode mode, int cols = 80, int rows = 25,
                        TerminalCapabilities caps = {});

  /// A new terminal size; the next frame is drawn in full.
  void Resize(int cols, int rows);
  /// The terminal's content is unknown (resumed, redrawn by someone else): draw in full next.
  void Invalidate() { valid_ = false; }
  /// The pointer moved on the terminal: in a view, the next frame's writes do not move it.
  void PointerMoved() { pointer_moved_ = true; }
  /// The bytes that bring the terminal from the last frame written to this one: empty when
  /// nothing visible changed. In a terminal too small for the screen, the message instead.
  std::string Render(const Frame& frame);
  /// The bytes that put the terminal's cursor on the screen's cell at row, col (1-based), from
  /// where the bytes written so far left it; none when it stands there already, or off the
  /// screen (or the view), or before the first frame or in a terminal too small for the screen.
  /// The bytes of the next frame go on from there.
  std::string CursorTo(int row, int col);
  /// Bytes for the start of a session: cursor hidden, screen cleared.
  std::string Begin() const;
  /// Bytes that hand the terminal back: colours reset, cursor shown, at column 1 of the line
  /// below the screen (a live run and a recording end so); without line_below, of the screen's
  /// last line.
  std::string End(bool line_below = true) const;

  /// Where the screen stands in the terminal.
  const Layout& layout() const { return layout_; }
  /// How colours are written.
  ColourMode mode() const { return mode_; }
  /// What the writer may use of the terminal.
  const TerminalCapabilities& capabilities() const { return caps_; }
  /// What the writer may use from now on; the next frame is drawn in full.
  void SetCapabilities(const TerminalCapabilities& caps) {
    caps_ = caps;
    MakeGlyphs();
    valid_ = false;
  }
  /// The terminal's own palette entries by ANSI number, as it answered for them (an "rgb:"
  /// colour), for the bytes that hand the terminal back to put back; an empty entry is reset to
  /// the terminal's default instead (OSC 104 for that entry).
  void SetPaletteBack(const std::array<std::string, 16>& entries);
  /// The bytes of the glyphs of every cell changed so far (each cell drawn once, with no move,
  /// colour or erase): what writing cell by cell could at best come down to.
  std::uint64_t changed_glyph_bytes() const { return changed_glyph_bytes_; }

 private:
  /// One terminal cell as drawn: glyph code and the colours (in mono, fg holds the style).
  struct Shown {
    std::uint8_t glyph = 0;
    std::uint8_t fg = 0;
    std::uint8_t bg = 0;
    friend bool operator==(const Shown&, const Shown&) = default;
  };
  /// Where the bytes written so far left the terminal's cursor and colours.
  struct Pen {
    /// -1: unknown. A column past the terminal's last: the cursor is in the last column,
    /// waiting to wrap at the next glyph.
    int row = -1, col = -1;
    int fg = -1, bg = -1;  ///< -1: unknown
    int lines = -1;        ///< line drawing shifted in (1) or out (0); -1: unknown
  };
  /// How a glyph is written: its bytes (at most three), and whether in the line-drawing set.
  struct Glyph {
    char text[3] = {};
    std::uint8_t size = 0;
    bool lines = false;
    std::string_view bytes() const { return {text, size}; }
  };
  /// How a glyph is written with the capabilities the writer has.
  const Glyph& GlyphOf(std::uint8_t code) const { return glyphs_[code]; }
  void MakeGlyphs();
  void WriteGlyph(std::string& out, std::uint8_t code, Pen& pen) const;
  Shown Resolve(std::uint16_t cell, const Frame& frame) const;
  Shown Blank(std::uint8_t colour) const;
  bool Changed(int index) const {
    return (changed_[static_cast<std::size_t>(index) / 64] >> (index % 64) & 1) != 0;
  }
  int NextChanged(int from) const;
  void Target(int index, const Shown& s);
  int TerminalRow(int index) const;
  int TerminalCol(int index) const;
  int Draw(std::string& out, int index);
  void Put(std::string& out, int index);
  std::string MoveAndColour(int index);
  void MoveTo(std::string& out, int row, int col, bool glyph_next = true);
  void Advance(Pen& pen, int col) const;
  bool FullWidth() const;
  int EraseToEnd(int row_end, const Shown& s, int& glyphs);
  void Erased(int row_end, const Shown& s);
  void DrawFrom(std::string& out, int index);
  std::size_t BytesFrom(int index, std::size_t limit);
  /// A set of the region's cells, by index, one bit each (the region is at most the screen and
  /// the whole ring).
  using Cells = std::array<std::uint64_t, (kRingedColumns * kRingedRows + 63) / 64>;
  /// Where the drawing of a frame could erase to the end of the screen, leaving more to draw.
  struct EraseCandidate {
    int index, row_end;  ///< the run's first cell, and the end of its row
    Shown s;             ///< what the run and the cells erased show
    Pen pen;             ///< the pen before the run
    std::size_t offset;  ///< the bytes of the frame before the run
    int glyphs;          ///< the bytes of the glyphs it would leave to draw at least
    Cells changed;       ///< the cells to draw before the run
  };
  std::size_t EraseAt(std::string& out, const EraseCandidate& c, std::size_t limit, bool draw);
  bool NeedsColours(const Shown& s) const;
  bool Erasable(const Shown& s) const;
  void SetColours(std::string& out, const Shown& s);
  std::string TooSmallMessage() const;
  void ViewFollows(const Frame& frame, const CellSet& cells);
  void TargetView(const Frame& frame, const CellSet& cells);

  ColourMode mode_;
  TerminalCapabilities caps_;
  std::uint64_t changed_glyph_bytes_ = 0;
  Layout layout_;
  int width_ = 80, height_ = 25;            ///< the drawn region: the screen with its ring
  bool valid_ = false;                      ///< shown_ is what the terminal holds
  std::vector<Shown> shown_;                ///< the region as last written
  std::vector<Shown> target_;               ///< the region as this frame wants it
  Cells changed_{};                         ///< the cells of the region where target_ is new
  Cells drawn_{};                           ///< changed_ as the frame began, while it is drawn
  std::array<Glyph, 256> glyphs_{};         ///< GlyphOf by character code
  bool trial_ = false;                      ///< drawing only to count the bytes: ED where free
  std::vector<EraseCandidate> candidates_;  ///< this frame's
  /// From a row to the end: cells to draw in the look erased in, cells not to draw in others,
  /// and the bytes of the glyphs in others.
  struct Tally {
    int saves = 0, added = 0, glyphs = 0;
  };
  std::vector<Tally> tally_;  ///< by row, for tally_look_
  Shown tally_look_;
  bool tally_known_ = false;
  Frame last_frame_;  ///< the frame shown_ was made from (without its damage)
  Pen pen_;           ///< the terminal's state as the bytes written so far left it
  /// The ways Draw weighs for a run, kept from run to run for their strings' room.
  struct Way {
    std::string bytes;
    Pen after;
    int next = 0;
  };
  std::array<Way, 4> ways_;
  std::string then_;          ///< the move and colours after a way Draw weighs
  std::string palette_back_;  ///< the bytes that put the terminal's palette back
  kestrel_internal::ScreenView
      follow_;                  ///< in a view: where it stands, and how it follows the program
  bool pointer_moved_ = false;  ///< PointerMoved since the last frame drawn
  bool view_moved_ = false;     ///< in a view: it moved for the frame being drawn
};

}  // namespace kestrel
