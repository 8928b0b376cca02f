// Checks of what a terminal emulator holds against the adapter's frame it should show.
#pragma once

#include <string>

#include "cga_reference.h"
#include "kestrel/pc/cp437.h"
#include "kestrel/term/screen_writer.h"
#include "support.h"
#include "vterm_view.h"

namespace kestrel::test {

inline const ColourMode kModes[] = {ColourMode::kDirect, ColourMode::k256, ColourMode::k16,
                                    ColourMode::kMono};

inline std::string ModeName(ColourMode m) {
  switch (m) {
    case ColourMode::kDirect:
      return "direct";
    case ColourMode::k256:
      return "256";
    case ColourMode::k16:
      return "16";
    default:
      return "mono";
  }
}

// What a terminal cell must show for a colour number, in each mode (from the reference colours,
// not the tables the writer uses).
inline bool ColourIs(const VTermColor& c, int colour, ColourMode mode) {
  switch (mode) {
    case ColourMode::kDirect: {
      const Rgb want = CgaRgb(colour);
      return VTERM_COLOR_IS_RGB(&c) && c.rgb.red == want.r && c.rgb.green == want.g &&
             c.rgb.blue == want.b;
    }
    case ColourMode::k256:
      return VTERM_COLOR_IS_INDEXED(&c) && c.indexed.idx == NearestXterm256(colour);
    default:
      return VTERM_COLOR_IS_INDEXED(&c) && c.indexed.idx == AnsiNumber(colour);
  }
}

// Compares one terminal cell with the adapter cell it should show; returns "" or the difference.
// In mono, light_background says the terminal's own background is light: the screen keeps its
// look, so reverse video goes where the adapter's background is dark.
inline std::string Mismatch(const VTermScreenCell& cell, std::uint16_t value, const Frame& frame,
                            ColourMode mode, bool light_background = false) {
  std::uint8_t ch = static_cast<std::uint8_t>(value);
  const auto attr = static_cast<std::uint8_t>(value >> 8);
  const int fg = attr & 15;
  int bg = (attr >> 4) & 7;
  if (attr & 0x80) {
    if (!frame.blink_enabled)
      bg |= 8;
    else if (!frame.blink_on)
      ch = 32;
  }
  const char32_t want = ch == 0 ? U' ' : Cp437ToUnicode(ch);
  if (cell.chars[0] != want && !(want == U' ' && cell.chars[0] == 0)) {
    return "glyph U+" + std::to_string(cell.chars[0]) + " for code " + std::to_string(ch);
  }
  const bool blank = want == U' ';
  if (mode == ColourMode::kMono) {
    const bool light = ReferenceLuminance(bg) >= 90'000;
    if (static_cast<bool>(cell.attrs.reverse) != (light != light_background)) return "reverse";
    if (!blank && cell.attrs.bold != (!light && fg >= 8)) return "bold";
    return "";
  }
  if (!ColourIs(cell.bg, bg, mode)) return "background for attribute " + std::to_string(attr);
  if (!blank && !ColourIs(cell.fg, fg, mode))
    return "foreground for attribute " + std::to_string(attr);
  return "";
}

// Checks the terminal's cells against a frame: the screen and its border ring.
inline void ExpectScreen(const VtermView& term, const Layout& l, ColourMode mode,
                         const Frame& frame, bool light_background = false) {
  for (int r = 1; r <= 25; ++r) {
    for (int c = 1; c <= 80; ++c) {
      const std::string m = Mismatch(term.Cell(l.top + r - 1, l.left + c - 1),
                                     frame.cells[static_cast<std::size_t>((r - 1) * 80 + c - 1)],
                                     frame, mode, light_background);
      ASSERT_EQ(m, "") << ModeName(mode) << " cell " << r << "," << c;
    }
  }
  for (int r = l.top - l.ring_rows; r < l.top + 25 + l.ring_rows; ++r) {
    for (int c = l.left - l.ring_cols; c < l.left + 80 + l.ring_cols; ++c) {
      if (r >= l.top && r < l.top + 25 && c >= l.left && c < l.left + 80) continue;
      const VTermScreenCell cell = term.Cell(r, c);
      ASSERT_TRUE(cell.chars[0] == 0 || cell.chars[0] == U' ') << "ring " << r << "," << c;
      if (mode == ColourMode::kMono) {
        ASSERT_EQ(static_cast<bool>(cell.attrs.reverse),
                  (ReferenceLuminance(frame.border) >= 90'000) != light_background)
            << "ring " << r << "," << c;
      } else {
        ASSERT_TRUE(ColourIs(cell.bg, frame.border, mode)) << "ring " << r << "," << c;
      }
    }
  }
}

// The same, and nothing the bytes did moved the cursor off the grid, scrolled or set a mode.
inline void ExpectShows(const VtermView& term, const ScreenWriter& writer, const Frame& frame) {
  ExpectScreen(term, writer.layout(), writer.mode(), frame, writer.capabilities().light_background);
  const VTermPos cursor = term.Cursor();
  ASSERT_GE(cursor.row, 0);
  ASSERT_LT(cursor.row, term.rows());
  ASSERT_GE(cursor.col, 0);
  ASSERT_LE(cursor.col, term.cols());
  ASSERT_EQ(term.scrolled_lines, 0);
  ASSERT_EQ(term.mode_changes, 0);
}

}  // namespace kestrel::test
