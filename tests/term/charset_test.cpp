// Writing for a terminal whose locale is not UTF-8: no byte above 127 ever, line drawing
// through DEC special graphics (designated as G0, or shifted to as G1) or ASCII, every other
// glyph as a near ASCII character, the colours as always; and the terminal handed back in ASCII.
// A line the terminal's set does not draw as DEC special graphics (its terminfo acsc) is ASCII.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>

#include "kestrel/term/screen_writer.h"
#include "kestrel/tty/terminfo.h"
#include "support.h"
#include "terminal_check.h"

namespace kestrel::test {
namespace {

bool IsLineDrawing(char32_t c) {
  return c >= 0x2500 && c <= 0x257F;
}

TerminalCapabilities Ascii(LineDrawing lines) {
  TerminalCapabilities caps;
  caps.utf8 = false;
  caps.line_drawing = lines;
  return caps;
}

// A frame of every character code (in a few attributes), and a terminal that shows it.
TEST(Charset, NoByteAboveAsciiAndEveryCellReadable) {
  for (LineDrawing lines : {LineDrawing::kNone, LineDrawing::kDesignate, LineDrawing::kShift}) {
    for (ColourMode mode : kModes) {
      ScreenWriter writer(mode, 84, 27, Ascii(lines));
      VtermView term(84, 27);
      std::mt19937 rng(3);
      Frame frame;
      for (int step = 0; step < 8; ++step) {
        for (int i = 0; i < 2000; ++i) {
          const int code = (i + step * 37) % 256;
          frame.cells[static_cast<std::size_t>(i)] =
              static_cast<std::uint16_t>((rng() % 0x80) << 8 | code);
        }
        const std::string bytes = writer.Render(frame);
        for (const char b : bytes) ASSERT_LT(static_cast<unsigned char>(b), 0x80);
        term.Feed(bytes);
        for (int i = 0; i < 2000; ++i) {
          const int r = 1 + i / 80, c = 1 + i % 80;
          const auto code = static_cast<std::uint8_t>(frame.cells[static_cast<std::size_t>(i)]);
          const VTermScreenCell cell = term.Cell(1 + r, 2 + c);
          const char32_t shown = cell.chars[0];
          const int attr = frame.cells[static_cast<std::size_t>(i)] >> 8;
          if (mode != ColourMode::kMono) {
            EXPECT_TRUE(ColourIs(cell.bg, (attr >> 4) & 7, mode)) << "background of " << i;
          }
          const char32_t glyph = Cp437ToUnicode(code);
          if (code == 0 || code == 32 || code == 255) {
            EXPECT_TRUE(shown == 0 || shown == U' ') << code;
          } else if (IsLineDrawing(glyph) && lines != LineDrawing::kNone) {
            // Double and single lines alike as the single ones.
            EXPECT_TRUE(IsLineDrawing(shown))
                << "code " << code << " shows U+" << std::hex << static_cast<unsigned>(shown);
          } else {
            EXPECT_TRUE(shown > 32 && shown < 127)
                << "code " << code << " shows U+" << std::hex << static_cast<unsigned>(shown);
          }
          if (::testing::Test::HasFailure()) return;
        }
      }
      term.Feed(writer.End());
      // Handed back in ASCII: an 'q' after the end is a 'q'.
      term.Feed("q");
      EXPECT_EQ(term.Cell(27, 1).chars[0], U'q');
    }
  }
}

TEST(Charset, NearestCharacters) {
  // Code, what it shows with DEC line drawing, and with none.
  struct Case {
    std::uint8_t code;
    char32_t dec, ascii;
  };
  const Case cases[] = {
      {65, U'A', U'A'},  {201, U'┌', U'+'}, {205, U'─', U'='}, {186, U'│', U'|'}, {196, U'─', U'-'},
      {179, U'│', U'|'}, {188, U'┘', U'+'}, {206, U'┼', U'+'}, {176, U'.', U'.'}, {177, U':', U':'},
      {178, U'#', U'#'}, {219, U'#', U'#'}, {130, U'e', U'e'}, {17, U'<', U'<'},  {16, U'>', U'>'},
      {227, U'p', U'p'}, {241, U'+', U'+'}, {156, U'L', U'L'},
  };
  for (LineDrawing lines : {LineDrawing::kDesignate, LineDrawing::kShift, LineDrawing::kNone}) {
    ScreenWriter writer(ColourMode::k16, 80, 25, Ascii(lines));
    VtermView term(80, 25);
    Frame frame;
    for (auto& cell : frame.cells) cell = 0x0720;
    for (std::size_t i = 0; i < std::size(cases); ++i)
      frame.cells[i * 2] = static_cast<std::uint16_t>(0x1F00 | cases[i].code);
    term.Feed(writer.Render(frame));
    for (std::size_t i = 0; i < std::size(cases); ++i) {
      const char32_t want = lines == LineDrawing::kNone ? cases[i].ascii : cases[i].dec;
      EXPECT_EQ(term.Cell(1, static_cast<int>(1 + i * 2)).chars[0], want)
          << "code " << int{cases[i].code};
    }
  }
}

}  // namespace
}  // namespace kestrel::test

namespace kestrel::test {
namespace {

// The adapter's palette in 16 colours: set (OSC 4, by ANSI number) with every full drawing,
// put back (OSC 104) by the bytes that hand the terminal back; in no other mode, and not
// without the capability.
TEST(Palette, SetWithEveryFullDrawingAndPutBackAtTheEnd) {
  // ANSI 1 is red, the adapter's colour 4; ANSI 6 cyan, the adapter's 3; ANSI 3 the adapter's
  // brown (6), not the terminal's olive.
  const std::string set = "\x1b]4;0;rgb:00/00/00;1;rgb:aa/00/00;2;rgb:00/aa/00;3;rgb:aa/55/00;";
  const std::string back = "\x1b]104\x1b\\";
  for (ColourMode mode : kModes) {
    for (bool palette : {false, true}) {
      TerminalCapabilities caps;
      caps.palette = palette;
      ScreenWriter writer(mode, 84, 27, caps);
      const bool on = palette && mode == ColourMode::k16;
      Frame frame;
      EXPECT_EQ(writer.Render(frame).find(set) != std::string::npos, on);
      frame.cells[0] = 0x1741;
      EXPECT_EQ(writer.Render(frame).find("\x1b]4;"), std::string::npos);  // a change only
      writer.Invalidate();  // resumed: the terminal may have been changed meanwhile
      EXPECT_EQ(writer.Render(frame).find(set) != std::string::npos, on);
      EXPECT_EQ(writer.End().find(back) != std::string::npos, on);
    }
  }
}

// Terminal types of the test's own, compiled by tic into a folder that TERMINFO names while
// the test lives.
class TerminfoFolder {
 public:
  TerminfoFolder() {
    char name[] = "/tmp/kestrel-terminfo-XXXXXX";
    if (::mkdtemp(name) == nullptr) throw std::runtime_error("mkdtemp failed");
    dir_ = name;
    if (const char* before = std::getenv("TERMINFO")) before_ = before;
    ::setenv("TERMINFO", dir_.c_str(), 1);
  }
  ~TerminfoFolder() {
    if (before_) {
      ::setenv("TERMINFO", before_->c_str(), 1);
    } else {
      ::unsetenv("TERMINFO");
    }
    std::filesystem::remove_all(dir_);
  }
  TerminfoFolder(const TerminfoFolder&) = delete;
  TerminfoFolder& operator=(const TerminfoFolder&) = delete;

  // Compiles an entry (terminfo source) into the folder; true when tic took it.
  bool Add(const std::string& source) const {
    const std::string file = dir_ + "/entry.src";
    std::ofstream(file) << source;
    return std::system(("tic -o " + dir_ + " " + file + " >/dev/null 2>&1").c_str()) == 0;
  }

 private:
  std::string dir_;
  std::optional<std::string> before_;
};

// Each line of a box, the corners, the tees and the cross as the terminal shows them, by its
// terminfo entry's acsc: a line its set draws as the DEC special graphics character it stands for
// is a line, any other its ASCII stand-in (never the letter it would show in the line set).
TEST(Charset, ALineIsDrawnOnlyWhereTheTerminalsSetHasItElseInAscii) {
  // The box-drawing codes, the DEC character each is drawn with, and its ASCII stand-in.
  struct Line {
    std::uint8_t code;
    char dec;
    char32_t ascii;
  };
  const Line lines[] = {{218, 'l', U'+'}, {191, 'k', U'+'}, {192, 'm', U'+'}, {217, 'j', U'+'},
                        {196, 'q', U'-'}, {179, 'x', U'|'}, {195, 't', U'+'}, {180, 'u', U'+'},
                        {193, 'v', U'+'}, {194, 'w', U'+'}, {197, 'n', U'+'}};
  // acsc as terminfo source spells it, and the line characters the set then lacks.
  struct Case {
    const char* acsc;
    std::string missing;
  };
  const Case cases[] = {
      {"``aaffggiijjkkllmmnnooppqqrrssttuuvvwwxxyyzz{{||}}~~", ""},  // xterm's
      {"jjkkllmmnnqqttuuvvwwxx", ""},
      {"jjkkllmmnnqqttuuvvwwxxx", ""},            // a character with no pair is none
      {"jjkkllmmnnqqttuuvvwwxxq-", "q"},          // a later pair in place of the earlier one
      {"q-jjkkllmmnnqqttuuvvwwxx", ""},           // and the other way round
      {"jjkkllmmqqxx", "ntuvw"},                  // only some of them
      {"jalbkcmdnequtrusvtwuxv", "jklmnqtuvwx"},  // every one to something else
      {"j\\331k\\277l\\332m\\300n\\305q\\304t\\303u\\264v\\301w\\302x\\263",
       "jklmnqtuvwx"},                             // the PC's own line characters
      {"ajjkkllmmnnqqttuuvvwwxx", "jklmnqtuvwx"},  // out of step: j to j is no pair
      {"", "jklmnqtuvwx"},
  };
  const TerminfoFolder folder;
  for (std::size_t n = 0; n < std::size(cases); ++n) {
    const Case& c = cases[n];
    SCOPED_TRACE(c.acsc);
    const std::string type = "kestrel-acsc-" + std::to_string(n);
    ASSERT_TRUE(folder.Add(type + "|lines of a test,\n\tam, cols#80, lines#25, acsc=" + c.acsc +
                           ", smacs=\\E(0, rmacs=\\E(B,\n"))
        << "tic";
    const TerminfoEntry entry = ReadTerminfo(type);
    ASSERT_TRUE(entry.found);
    EXPECT_EQ(entry.line_drawing,
              c.missing.size() == std::size(lines) ? LineDrawing::kNone : LineDrawing::kDesignate);
    TerminalCapabilities caps = Ascii(entry.line_drawing);
    caps.lines_missing = entry.lines_missing;
    ScreenWriter writer(ColourMode::k16, 80, 25, caps);
    VtermView term(80, 25);
    Frame frame;
    for (auto& cell : frame.cells) cell = 0x0720;
    for (std::size_t i = 0; i < std::size(lines); ++i)
      frame.cells[i * 2] = static_cast<std::uint16_t>(0x1F00 | lines[i].code);
    term.Feed(writer.Render(frame));
    for (std::size_t i = 0; i < std::size(lines); ++i) {
      const char32_t shown = term.Cell(1, static_cast<int>(1 + i * 2)).chars[0];
      if (c.missing.find(lines[i].dec) != std::string::npos) {
        EXPECT_EQ(shown, lines[i].ascii) << "code " << int{lines[i].code};
      } else {
        EXPECT_TRUE(IsLineDrawing(shown)) << "code " << int{lines[i].code} << " shows U+"
                                          << std::hex << static_cast<unsigned>(shown);
      }
    }
  }
}

}  // namespace
}  // namespace kestrel::test
