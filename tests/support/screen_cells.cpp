// kestrel-screen-cells COLS ROWS: reads a terminal's picture as text with escape sequences (what
// tmux capture-pane -e gives: one line a row), shows it in libvterm and prints what each cell
// shows: its glyph, its background, and its foreground where it has ink. Two pictures that look
// the same print the same, however their escape sequences were written.
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <iterator>
#include <string>

#include "vterm_view.h"

namespace {

std::string ColourText(const VTermColor& c) {
  if (VTERM_COLOR_IS_DEFAULT_FG(&c) || VTERM_COLOR_IS_DEFAULT_BG(&c)) return "default";
  if (VTERM_COLOR_IS_INDEXED(&c)) return std::to_string(c.indexed.idx);
  return std::to_string(c.rgb.red) + "/" + std::to_string(c.rgb.green) + "/" +
         std::to_string(c.rgb.blue);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: kestrel-screen-cells COLS ROWS < picture\n");
    return 2;
  }
  const int cols = std::atoi(argv[1]), rows = std::atoi(argv[2]);
  kestrel::test::VtermView term(cols, rows);
  const std::string text{std::istreambuf_iterator<char>(std::cin), {}};
  std::string bytes;
  for (const char c : text) {
    if (c == '\n')
      bytes += "\r\n";
    else
      bytes += c;
  }
  term.Feed(bytes);
  for (int r = 1; r <= rows; ++r) {
    for (int c = 1; c <= cols; ++c) {
      const VTermScreenCell cell = term.Cell(r, c);
      const char32_t glyph = cell.chars[0] == 0 ? U' ' : cell.chars[0];
      std::printf("%d,%d U+%04X bg %s", r, c, static_cast<unsigned>(glyph),
                  ColourText(cell.bg).c_str());
      if (glyph != U' ') std::printf(" fg %s", ColourText(cell.fg).c_str());
      std::printf("\n");
    }
  }
  return 0;
}
