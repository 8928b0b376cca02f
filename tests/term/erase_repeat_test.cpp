// Erasing and repeating: the whole tour written with xterm-256color's ECH, EL and REP into a
// terminal emulator shows every frame exactly, the main menu as the headless run's snapshot of
// it, in at most 0.65 times the bytes of writing cell by cell; and frames that call for every
// way of drawing a run come out right with each capability alone and all together.
#include <random>
#include <regex>

#include "demo/demo.h"
#include "kestrel/pc/cp437.h"
#include "kestrel/run/run.h"
#include "kestrel/term/screen_writer.h"
#include "kestrel/tty/terminfo.h"
#include "support.h"
#include "terminal_check.h"

namespace kestrel::test {
namespace {

constexpr TerminalCapabilities kTerminfo = {
    .ech = true, .el = true, .ed = true, .rep = true, .bce = true, .wrap = true};
constexpr TerminalCapabilities kAll = {.ech = true,
                                       .el = true,
                                       .ed = true,
                                       .rep = true,
                                       .rep_unicode = true,
                                       .bce = true,
                                       .wrap = true};

TEST(Terminfo, ReadsTheStandardEraseAndRepeat) {
  const TerminfoEntry xterm = ReadTerminfo("xterm-256color");
  ASSERT_TRUE(xterm.found);
  EXPECT_EQ(xterm.caps, kTerminfo);
  EXPECT_EQ(xterm.colours, 256);
  // tmux's entry has EL, ED and the deferred wrap but no ECH, REP or background colour erase;
  // vt100's EL and ED have padding.
  const TerminfoEntry tmux = ReadTerminfo("tmux-256color");
  ASSERT_TRUE(tmux.found);
  EXPECT_EQ(tmux.caps, (TerminalCapabilities{.el = true, .ed = true, .wrap = true}));
  EXPECT_EQ(ReadTerminfo("vt100").caps,
            (TerminalCapabilities{.el = true, .ed = true, .wrap = true}));
  EXPECT_EQ(ReadTerminfo("vt100").colours, -1);
  // Line drawing: xterm designates DEC special graphics as G0; tmux, screen and vt100 shift to it
  // as G1.
  EXPECT_EQ(xterm.line_drawing, LineDrawing::kDesignate);
  EXPECT_EQ(tmux.line_drawing, LineDrawing::kShift);
  EXPECT_EQ(ReadTerminfo("vt100").line_drawing, LineDrawing::kShift);
  const TerminfoEntry none = ReadTerminfo("no-such-terminal-type");
  EXPECT_FALSE(none.found);
  EXPECT_EQ(none.caps, TerminalCapabilities{});
  EXPECT_FALSE(ReadTerminfo("").found);
}

TEST(EraseAndRepeat, TheTourIsExactInAThirdFewerBytes) {
  TerminalCapabilities xterm = ReadTerminfo("xterm-256color").caps;
  xterm.rep_unicode = true;
  for (ColourMode mode : {ColourMode::k256, ColourMode::kDirect}) {
    ScreenWriter plain(mode, 84, 27), writer(mode, 84, 27, xterm);
    VtermView term(84, 27);
    std::uint64_t plain_bytes = 0, bytes = 0;
    Frame menu;
    bool at_menu = false;
    Machine machine;
    const auto show = [&](const Frame& f) {
      plain_bytes += plain.Render(f).size();
      const std::string out = writer.Render(f);
      bytes += out.size();
      term.Feed(out);
      if (!out.empty()) ExpectShows(term, writer, f);
    };
    const HookHandle frames = machine.on_frame.Add([&](std::int64_t) {
      if (!::testing::Test::HasFatalFailure()) show(Frame::Of(machine));
    });
    // Added before the run's own, so it runs while the program waits, before the key comes.
    const HookHandle key_wait = machine.on_key_wait.Add([&] {
      if (at_menu) return;
      // What the live session shows while the program waits: the screen as it stands.
      at_menu = true;
      menu = Frame::Of(machine);
      show(menu);
      ExpectScreen(term, writer.layout(), mode, menu);
    });
    RunOptions options;
    options.machine = &machine;
    options.keys = {Key::Char(27)};
    const RunResult result = kestrel::Run(options, demo::RunDemo);
    ASSERT_EQ(result.status, kExitEnded) << result.message;
    ASSERT_TRUE(at_menu);
    const Snapshot* key = nullptr;
    for (const Snapshot& s : result.snapshots) {
      if (s.event == SnapshotEvent::kKey && key == nullptr) key = &s;
    }
    ASSERT_NE(key, nullptr);
    EXPECT_EQ(menu.cells, key->cells) << "the main menu shown is the headless snapshot";
    EXPECT_EQ(menu.border, key->border);
    EXPECT_LE(static_cast<double>(bytes), 0.65 * static_cast<double>(plain_bytes))
        << ModeName(mode) << ": " << bytes << " against " << plain_bytes;
  }
}

// The terminal's cells outside the screen and its ring are as the start left them: blank, in
// the terminal's default background.
void ExpectUntouchedOutside(const VtermView& term, const Layout& l) {
  for (int r = 1; r <= term.rows(); ++r) {
    for (int c = 1; c <= term.cols(); ++c) {
      if (r >= l.top - l.ring_rows && r < l.top + 25 + l.ring_rows && c >= l.left - l.ring_cols &&
          c < l.left + 80 + l.ring_cols)
        continue;
      const VTermScreenCell cell = term.Cell(r, c);
      ASSERT_TRUE(cell.chars[0] == 0 && VTERM_COLOR_IS_DEFAULT_BG(&cell.bg)) << r << "," << c;
    }
  }
}

// Frames of runs: rows of one blank or one glyph, broken at random places, in a few colours,
// with cells left as they were between them; and every capability on its own and with others.
TEST(EraseAndRepeat, RunsOfEveryLengthInEveryCombination) {
  std::mt19937 rng(11);
  const TerminalCapabilities combinations[] = {
      {},
      kAll,
      {.ech = true, .bce = true},
      {.el = true, .bce = true},
      {.rep = true},
      {.rep = true, .rep_unicode = true},
      kTerminfo,
      {.ech = true, .el = true},  // no background colour erase: erasing only in mono
      {.ech = true,
       .el = true,
       .rep = true,
       .rep_unicode = true,
       .bce = true,
       .bare_line_feed = false},
      {.el = true, .ed = true, .bce = true},
      {.wrap = true},
      {.ed = true, .rep = true, .bce = true, .wrap = true, .bare_line_feed = false},
  };
  const std::pair<int, int> sizes[] = {{80, 25}, {84, 27}, {85, 27}, {100, 30}};
  for (const TerminalCapabilities& caps : combinations) {
    for (ColourMode mode : kModes) {
      for (auto [cols, rows] : sizes) {
        ScreenWriter writer(mode, cols, rows, caps);
        VtermView term(cols, rows);
        Frame frame;
        for (auto& cell : frame.cells) cell = 0x0720;
        for (int step = 0; step < 25; ++step) {
          const std::uint16_t values[] = {
              0x1720, 0x17B1, 0x7020, 0x70C4, 0x0720, 0x1F41, static_cast<std::uint16_t>(rng())};
          for (int r = 0; r < 25; ++r) {
            if (rng() % 3 == 0) continue;  // rows left as they were
            int c = 0;
            while (c < 80) {
              const int len = 1 + static_cast<int>(rng() % (rng() % 4 == 0 ? 80 : 6));
              const std::uint16_t v = values[rng() % std::size(values)];
              const bool keep = rng() % 4 == 0;
              for (int k = c; k < std::min(80, c + len); ++k) {
                if (!keep) frame.cells[static_cast<std::size_t>(r * 80 + k)] = v;
              }
              c += len;
            }
          }
          if (rng() % 5 == 0) frame.border = static_cast<std::uint8_t>(rng() % 16);
          if (rng() % 7 == 0) frame.blink_on = !frame.blink_on;
          const std::string bytes = writer.Render(frame);
          term.Feed(bytes);
          ExpectShows(term, writer, frame);
          ExpectUntouchedOutside(term, writer.layout());
          // Where erased cells would not take the background colour, colours are never erased.
          if (!caps.bce && mode != ColourMode::kMono) {
            static const std::regex erase("\x1b\\[([0-9]*[XK]|J)");
            ASSERT_FALSE(std::regex_search(bytes, erase));
          }
          if (::testing::Test::HasFatalFailure()) {
            FAIL() << ModeName(mode) << " " << cols << "x" << rows << " step " << step << " ech "
                   << caps.ech << " el " << caps.el << " rep " << caps.rep << " bce " << caps.bce;
          }
        }
      }
    }
  }
}

// A monochrome terminal as some are: an erased cell (ECH, EL, ED) takes no attributes at all
// (a plain blank, whatever the pen), unlike libvterm's, which erases in the pen's reverse. It
// knows what the writer sends: cursor moves (CUP, CUU, CUD, CUF, CUB, CHA, CR, LF, BS), SGR 0, 1
// and 7, ECH, EL, ED, REP, and UTF-8 glyphs; other escape sequences are skipped.
class PlainEraseTerminal {
 public:
  struct Cell {
    char32_t ch = U' ';
    bool bold = false, reverse = false;
  };
  PlainEraseTerminal(int cols, int rows)
      : cols_(cols), rows_(rows), cells_(static_cast<std::size_t>(cols * rows)) {}
  const Cell& At(int row, int col) const {
    return cells_[static_cast<std::size_t>((row - 1) * cols_ + col - 1)];
  }
  void Feed(std::string_view bytes) {
    std::size_t i = 0;
    while (i < bytes.size()) {
      const char b = bytes[i];
      if (b == '\x1b') {
        i = Escape(bytes, i + 1);
      } else if (b == '\r') {
        col_ = 1, ++i;
      } else if (b == '\n') {
        row_ = std::min(rows_, row_ + 1), ++i;
      } else if (b == '\b') {
        col_ = std::max(1, std::min(col_, cols_) - 1), ++i;
      } else if (static_cast<unsigned char>(b) < 0x20) {
        ++i;
      } else {
        const Utf8Char c = DecodeUtf8(bytes.substr(i));
        ASSERT_GT(c.length, 0u) << "ill-formed UTF-8 at byte " << i;
        Print(c.code);
        i += c.length;
      }
    }
  }

 private:
  void Print(char32_t ch) {
    if (col_ > cols_) {  // the wrap held back at the last column
      col_ = 1;
      row_ = std::min(rows_, row_ + 1);
    }
    cells_[static_cast<std::size_t>((row_ - 1) * cols_ + col_ - 1)] = {ch, bold_, reverse_};
    last_ = ch;
    ++col_;
  }
  void Erase(int row, int from, int to) {  // columns from..to, no attributes
    for (int c = from; c <= std::min(to, cols_); ++c) {
      cells_[static_cast<std::size_t>((row - 1) * cols_ + c - 1)] = Cell{};
    }
  }
  std::size_t Escape(std::string_view bytes, std::size_t i) {
    if (i >= bytes.size()) return i;
    if (bytes[i] == '(' || bytes[i] == ')') return i + 2;
    if (bytes[i] == ']') {  // OSC, to BEL or ST
      while (i < bytes.size() && bytes[i] != '\a' && bytes.substr(i, 2) != "\x1b\\") ++i;
      return std::min(bytes.size(), i + (i < bytes.size() && bytes[i] == '\a' ? 1 : 2));
    }
    if (bytes[i] != '[') return i + 1;
    ++i;
    const bool private_mode = i < bytes.size() && bytes[i] == '?';
    if (private_mode) ++i;
    std::vector<int> params{0};
    while (i < bytes.size() &&
           (std::isdigit(static_cast<unsigned char>(bytes[i])) || bytes[i] == ';')) {
      if (bytes[i] == ';')
        params.push_back(0);
      else
        params.back() = params.back() * 10 + (bytes[i] - '0');
      ++i;
    }
    if (i >= bytes.size()) return i;
    const char final = bytes[i];
    if (private_mode) return i + 1;
    const int n = std::max(1, params[0]);
    const int at = std::min(col_, cols_);
    switch (final) {
      case 'H':
        row_ = std::clamp(n, 1, rows_);
        col_ = std::clamp(params.size() > 1 ? std::max(1, params[1]) : 1, 1, cols_);
        break;
      case 'A':
        row_ = std::max(1, row_ - n);
        col_ = at;
        break;
      case 'B':
        row_ = std::min(rows_, row_ + n);
        col_ = at;
        break;
      case 'C':
        col_ = std::min(cols_, at + n);
        break;
      case 'D':
        col_ = std::max(1, at - n);
        break;
      case 'G':
        col_ = std::clamp(n, 1, cols_);
        break;
      case 'X':
        Erase(row_, at, at + n - 1);
        col_ = at;
        break;
      case 'K':
        EXPECT_EQ(params[0], 0) << "only EL to the line's end is sent";
        Erase(row_, at, cols_);
        col_ = at;
        break;
      case 'J':  // the whole screen, or from the cursor to its end
        Erase(row_, params[0] == 2 ? 1 : at, cols_);
        for (int r = params[0] == 2 ? 1 : row_ + 1; r <= rows_; ++r) Erase(r, 1, cols_);
        break;
      case 'b':
        for (int k = 0; k < n; ++k) Print(last_);
        break;
      case 'm':
        for (const int p : params) {
          if (p == 0) bold_ = reverse_ = false;
          if (p == 1) bold_ = true;
          if (p == 7) reverse_ = true;
        }
        break;
      default:
        break;
    }
    return i + 1;
  }
  int cols_, rows_;
  std::vector<Cell> cells_;
  int row_ = 1, col_ = 1;
  bool bold_ = false, reverse_ = false;
  char32_t last_ = U' ';
};

// In monochrome a cell in light grey paper is reverse video, a blank one too; on a terminal whose
// erase takes no attributes, such blanks are written, never erased.
TEST(EraseAndRepeat, InMonochromeReverseBlanksAreNeverErasedWhereErasingTakesNoAttributes) {
  std::mt19937 rng(23);
  // Plain and reverse blanks (code 0 too), and glyphs in each: only these attributes, whose
  // looks are plain, bold (light ink) or reverse (light grey paper).
  const std::uint16_t values[] = {0x0720, 0x7020, 0x7000, 0x70C4, 0x0741, 0x0F42, 0x0F20, 0x7F20};
  std::vector<TerminalCapabilities> combinations = {
      {.ech = true}, {.el = true}, {.el = true, .ed = true}, kTerminfo, kAll};
  // And on a light terminal, where the blanks on black are the reverse ones.
  for (std::size_t k = 0, n = combinations.size(); k < n; ++k) {
    combinations.push_back(combinations[k]);
    combinations.back().light_background = true;
  }
  const std::pair<int, int> sizes[] = {{80, 25}, {84, 27}, {100, 30}};
  for (const TerminalCapabilities& caps : combinations) {
    for (auto [cols, rows] : sizes) {
      ScreenWriter writer(ColourMode::kMono, cols, rows, caps);
      PlainEraseTerminal term(cols, rows);
      term.Feed(writer.Begin());
      Frame frame;
      frame.border = 0;
      for (auto& cell : frame.cells) cell = 0x0720;
      for (int step = 0; step < 30; ++step) {
        for (int r = 0; r < 25; ++r) {
          if (rng() % 3 == 0) continue;
          for (int c = 0; c < 80;) {
            const int len = 1 + static_cast<int>(rng() % (rng() % 4 == 0 ? 80 : 6));
            const std::uint16_t v = values[rng() % std::size(values)];
            for (int k = c; k < std::min(80, c + len); ++k) {
              frame.cells[static_cast<std::size_t>(r * 80 + k)] = v;
            }
            c += len;
          }
        }
        term.Feed(writer.Render(frame));
        const Layout& l = writer.layout();
        for (int r = 1; r <= 25; ++r) {
          for (int c = 1; c <= 80; ++c) {
            const std::uint16_t cell = frame.cells[static_cast<std::size_t>((r - 1) * 80 + c - 1)];
            const auto code = static_cast<std::uint8_t>(cell & 0xFF);
            const auto attr = static_cast<std::uint8_t>(cell >> 8);
            const bool blank = code == 0 || code == 32;
            const bool light = (attr >> 4) == 7;
            const bool reverse = light != caps.light_background;
            const PlainEraseTerminal::Cell& shown = term.At(l.top + r - 1, l.left + c - 1);
            ASSERT_EQ(shown.ch, blank ? U' ' : Cp437ToUnicode(code))
                << "row " << r << ", column " << c << " step " << step;
            ASSERT_EQ(shown.reverse, reverse)
                << "row " << r << ", column " << c << " step " << step << " ech " << caps.ech
                << " el " << caps.el << " " << cols << "x" << rows;
            if (!blank) {
              ASSERT_EQ(shown.bold, !light && (attr & 0x0F) >= 8);
            }
          }
        }
      }
    }
  }
}

// Erasing to the end of the screen and wrapping from a line's end to the next one's start, each
// where a frame calls for it and the terminal and the layout allow it, and not elsewhere: every
// frame exact through the emulator, and the frame after it too.
TEST(EraseAndRepeat, ToTheEndOfTheScreenAndOnFromTheLineEnd) {
  constexpr TerminalCapabilities kNoEd = {.ech = true, .el = true, .rep = true, .bce = true};
  constexpr TerminalCapabilities kNoWrap = {
      .ech = true, .el = true, .ed = true, .rep = true, .bce = true};
  // From a screen of bright white B on blue in a border (both ED and the wrap need a region
  // that reaches the terminal's edges), the change; the bytes written for it hold want or not.
  struct Case {
    const char* name;
    int cols, rows;
    TerminalCapabilities caps;
    ColourMode mode;
    std::uint8_t border;
    int from, to;  // cells from..to-1 take value
    std::uint16_t value;
    std::string_view want;
    bool present;
  };
  const Case cases[] = {
      {"the rest in blue", 80, 25, kAll, ColourMode::k256, 1, 1000, 2000, 0x1720, "\x1b[J", true},
      {"the rest and the ring", 84, 27, kAll, ColourMode::k256, 1, 517, 2000, 0x1720, "\x1b[J",
       true},
      {"a ring of another colour", 84, 27, kAll, ColourMode::k256, 4, 517, 2000, 0x1720, "\x1b[J",
       false},
      // ED where the cells it erases that must be drawn again cost less than it saves.
      {"a few cells left below", 80, 25, kAll, ColourMode::k256, 1, 517, 1990, 0x1720, "\x1b[J",
       true},
      {"many cells left below", 80, 25, kAll, ColourMode::k256, 1, 517, 1000, 0x1720, "\x1b[J",
       false},
      {"a terminal wider", 85, 27, kAll, ColourMode::k256, 1, 517, 2000, 0x1720, "\x1b[J", false},
      {"no ED", 80, 25, kNoEd, ColourMode::k256, 1, 1000, 2000, 0x1720, "\x1b[J", false},
      {"in mono, plain", 80, 25, kAll, ColourMode::kMono, 0, 1000, 2000, 0x0720, "\x1b[J", true},
      {"in mono, reverse", 80, 25, kAll, ColourMode::kMono, 7, 1000, 2000, 0x7020, "\x1b[J", false},
      {"in 16 colours", 80, 25, kAll, ColourMode::k16, 1, 79, 2000, 0x1720, "\x1b[J", true},
      // The last cell of row 4 and the first of row 5, and at 84x27 the ring between them.
      {"on to the next line", 80, 25, kAll, ColourMode::k256, 1, 319, 321, 0x1F43, "CC", true},
      {"without the wrap", 80, 25, kNoWrap, ColourMode::k256, 1, 319, 321, 0x1F43, "CC", false},
      {"over the ring", 84, 27, kAll, ColourMode::k256, 1, 319, 321, 0x1F43, "C    C", true},
      {"a ring of other colours", 84, 27, kAll, ColourMode::k256, 4, 319, 321, 0x1F43, "C    C",
       false},
      {"a terminal taller", 80, 26, kAll, ColourMode::k256, 1, 319, 321, 0x1F43, "CC", true},
      {"a terminal wider", 81, 25, kAll, ColourMode::k256, 1, 319, 321, 0x1F43, "CC", false},
      {"the last cell", 80, 25, kAll, ColourMode::k256, 1, 1999, 2000, 0x1F43, "C", true},
      {"the last cell and the ring", 84, 27, kAll, ColourMode::k256, 2, 1999, 2000, 0x1F43, "C",
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScreenWriter writer(c.mode, c.cols, c.rows, c.caps);
    VtermView term(c.cols, c.rows);
    Frame base;
    base.border = c.border;
    for (auto& cell : base.cells) cell = 0x1F42;
    Frame changed = base;
    for (int i = c.from; i < c.to; ++i) changed.cells[static_cast<std::size_t>(i)] = c.value;
    int step = 0;
    for (const Frame* f : {&base, &changed, &base, &changed}) {
      const std::string bytes = writer.Render(*f);
      term.Feed(bytes);
      ExpectShows(term, writer, *f);
      ExpectUntouchedOutside(term, writer.layout());
      if (step++ == 1) {
        EXPECT_EQ(bytes.find(c.want) != std::string::npos, c.present) << bytes;
      }
    }
  }
}

}  // namespace
}  // namespace kestrel::test
