/*
 * Compares a captured screen with a golden text file, or writes that file when the environment
 * asks for it. ScreenMatchesIn resolves the path, then either stores GoldenText's output or passes
 * the file through ReadGolden and ParseGolden into a Golden, whose glyphs, attributes and border
 * it compares with the snapshot. The writer and the parser share the digits, colour names and
 * headings defined at the top, so a change to one of these changes the format on both sides.
 * Reading, parsing and writing problems come back as assertion failures, while RectText, and
 * RowText through it, throws std::out_of_range for cells off the screen.
 */
#include "kestrel/testing.h"

#include <fcntl.h>
#include <sys/stat.h>
#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <vector>

#include "kestrel/capture/output_file.h"
#include "kestrel/capture/pictures.h"
#include "kestrel/pc/cp437.h"

namespace kestrel::testing {
namespace {

constexpr int kShownCells = 20;  // differing cells named in a failure
// Upper case only, for writing and for reading: HexValue looks characters up here, so an "a" in a
// golden file is refused where "A" is 10.
constexpr const char* kDigits = "0123456789ABCDEF";

// Indexed by colour number. The names are also part of the file format, in the headings and the
// border line, so renaming one makes existing golden files fail to parse.
constexpr const char* kNames[16] = {
    "black",     "blue",          "green",     "cyan",       "red",         "magenta",
    "brown",     "light grey",    "dark grey", "light blue", "light green", "light cyan",
    "light red", "light magenta", "yellow",    "white",
};

// The heading lines of the three grids and the border line's start.
std::string ColourList(int count) {
  // A count of 8 gives "0 black, 1 blue, ..." up to "7 light grey". kNames and kDigits bound the
  // count at 16.
  std::string list;
  for (int c = 0; c < count; ++c) {
    list += (c == 0 ? "" : ", ") + std::string(1, kDigits[c]) + " " + kNames[c];
  }
  return list;
}
const std::string& ForegroundHeading() {
  // Built on the first call and kept, so it is ready even for a caller that runs during static
  // initialisation.
  static const std::string heading = "foreground: " + ColourList(16);
  return heading;
}
const std::string& BackgroundHeading() {
  static const std::string heading = "background: " + ColourList(8);
  return heading;
}
// Compared whole with the file's line, as the two colour headings are, so a change of wording
// invalidates existing golden files.
constexpr const char* kBlinkHeading = "blink: * blinking, . steady";
constexpr const char* kBorderStart = "border: ";

// A cell holds its glyph in the low byte and its attribute in the high one: 0x1E41 is glyph 0x41
// with attribute 0x1E.
std::uint8_t CodeAt(const ScreenCells& cells, int index) {
  return static_cast<std::uint8_t>(cells[static_cast<std::size_t>(index)] & 0xFF);
}
std::uint8_t AttrAt(const ScreenCells& cells, int index) {
  return static_cast<std::uint8_t>(cells[static_cast<std::size_t>(index)] >> 8);
}

// A screen as a golden file holds it: glyphs (0 shows as the blank that 32 is), attributes and
// the border.
struct Golden {
  std::array<std::uint8_t, kScreenCellCount> codes{};
  // Has to start at zero, because the three grids each OR their own bits into it.
  std::array<std::uint8_t, kScreenCellCount> attrs{};
  int border = 0;
};

// A type of its own lets ScreenMatchesIn tell a readable file with wrong contents, where it
// suggests rewriting, from other exceptions, where it doesn't.
struct Malformed : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Returns -1 for a character that is no upper-case hex digit; callers test for that before using
// the value as an index.
int HexValue(char c) {
  for (int v = 0; v < 16; ++v) {
    if (kDigits[v] == c) return v;
  }
  return -1;
}

// Reads a golden file's text, its lines ended by LF or CRLF; throws Malformed naming the line
// that is wrong. (A carriage return is never part of a line: 13 is the glyph ♪, U+266A.)
Golden ParseGolden(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  // getline drops the line feed, so the last line counts the same with or without one. An extra
  // blank line at the end does count, and fails the check of the total.
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  // Takes a zero-based index and reports it 1-based. It always throws, which is what lets the code
  // after a failed check rely on the checked value.
  const auto fail = [](std::size_t line, const std::string& what) {
    throw Malformed("line " + std::to_string(line + 1) + ": " + what);
  };
  // 25 glyph rows, three grids of a heading and 25 rows, and the border: 25 + 3 * 26 + 1 = 104.
  // Checking the total first keeps every index into lines below in range.
  constexpr std::size_t kLines = 4 * kScreenRows + 4;
  if (lines.size() != kLines) {
    throw Malformed(std::to_string(lines.size()) + " lines, not " + std::to_string(kLines));
  }
  Golden g;
  for (int r = 0; r < kScreenRows; ++r) {
    // A view that shrinks from the front as glyphs are decoded. Glyphs take differing numbers of
    // bytes, so a column can't be found by byte offset.
    std::string_view row = lines[static_cast<std::size_t>(r)];
    for (int c = 0; c < kScreenColumns; ++c) {
      const Utf8Char ch = DecodeUtf8(row);
      // A decoded length of 0 counts as no glyph, so such a row fails at that column instead of
      // looping on without advancing.
      const auto code = ch.length == 0 ? std::nullopt : UnicodeToCp437(ch.code);
      if (!code)
        fail(static_cast<std::size_t>(r),
             "column " + std::to_string(c + 1) + " is not a code page 437 glyph");
      g.codes[static_cast<std::size_t>(r * kScreenColumns + c)] = *code;
      row.remove_prefix(ch.length);
    }
    // Bytes left after 80 glyphs mean the row is too long.
    if (!row.empty()) fail(static_cast<std::size_t>(r), "more than 80 glyphs");
  }
  // The three grids, each after its heading: foreground, background, blink.
  const std::string headings[3] = {ForegroundHeading(), BackgroundHeading(), kBlinkHeading};
  for (int grid = 0; grid < 3; ++grid) {
    // Each grid takes 26 lines, so the headings are at indexes 25, 51 and 77.
    const std::size_t first = static_cast<std::size_t>(kScreenRows + grid * (kScreenRows + 1));
    if (lines[first] != headings[grid]) fail(first, "not \"" + headings[grid] + "\"");
    for (int r = 0; r < kScreenRows; ++r) {
      const std::size_t n = first + 1 + static_cast<std::size_t>(r);
      const std::string& line = lines[n];
      if (line.size() != kScreenColumns) fail(n, "not 80 characters");
      for (int c = 0; c < kScreenColumns; ++c) {
        // Put together over three passes: "E" in the first grid, "1" in the second and "*" in the
        // third give 0x0E | 0x10 | 0x80 = 0x9E.
        std::uint8_t& attr = g.attrs[static_cast<std::size_t>(r * kScreenColumns + c)];
        const char ch = line[static_cast<std::size_t>(c)];
        const int v = HexValue(ch);
        if (grid == 0 && v >= 0) {
          attr = static_cast<std::uint8_t>(attr | v);
        } else if (grid == 1 && v >= 0 && v < 8) {
          // The shift binds tighter than the OR. Digits above 7 were refused because they would
          // reach bit 7, which belongs to the blink grid.
          attr = static_cast<std::uint8_t>(attr | v << 4);
        } else if (grid == 2 && (ch == '*' || ch == '.')) {
          if (ch == '*') attr = static_cast<std::uint8_t>(attr | 0x80);
        } else {
          fail(n, "column " + std::to_string(c + 1) + " is '" + SafeText(std::string(1, ch)) +
                      "', not a " +
                      (grid == 2   ? "* or ."
                       : grid == 1 ? "digit 0..7"
                                   : "hex digit"));
        }
      }
    }
  }
  const std::string& border = lines[kLines - 1];
  const std::size_t start = std::string_view(kBorderStart).size();
  // The length is tested first, so a line cut off after the prefix gives -1 and not a read past
  // its text.
  const int v = border.size() > start ? HexValue(border[start]) : -1;
  // The order matters: v < 0 has to be ruled out before kDigits[v] and kNames[v] are read. The
  // whole line is then rebuilt and compared, so a name that doesn't fit its digit, or trailing
  // text, is refused.
  if (border.rfind(kBorderStart, 0) != 0 || v < 0 ||
      border != kBorderStart + std::string(1, kDigits[v]) + " " + kNames[v]) {
    fail(kLines - 1, "not \"border: \" and a colour, as \"border: 1 blue\"");
  }
  g.border = v;
  return g;
}

// The number tells apart glyphs that look alike in a message, such as the blanks 32 and 255.
std::string GlyphText(std::uint8_t code) {
  return "'" + std::string(Cp437ToUtf8(code)) + "' (" + std::to_string(code) + ")";
}

std::string ColourText(int colour) {
  // The mask keeps the name lookup within the table; the number is printed as it was passed.
  return std::to_string(colour) + " " + kNames[colour & 15];
}

// A path as the messages show it.
std::string Shown(const std::filesystem::path& path) {
  return SafeText(path.string(), 200);
}

// A golden file's text, read whole, or what keeps it from being read: there is no file (the
// only case that is no failure of the file itself), it is not a regular file, it cannot be read,
// or it is larger than any golden screen. Nothing is read past kLongestGolden bytes and one.
struct GoldenRead {
  // May hold part of the file when problem is set, so callers look at problem and missing first.
  std::string text;
  bool missing = false;
  std::string problem;  // empty: read
};
GoldenRead ReadGolden(const std::filesystem::path& path) {
  GoldenRead r;
  // Records the reason in r and returns a copy of it, so each failing check can be a single
  // return.
  const auto failed = [&](const std::string& why) {
    r.problem = "cannot read the golden screen " + Shown(path) + ": " + why;
    return r;
  };
#ifdef _WIN32
  // A folder cannot be opened there at all: said as what it is.
  std::error_code ec;
  if (std::filesystem::is_directory(path, ec)) return failed("it is a folder, not a file");
  // The bytes as they are (no CR LF turned into LF: CRLF files are taken below).
  const int fd = ::_wopen(path.c_str(), _O_RDONLY | _O_BINARY);
#else
  // O_NONBLOCK: a pipe at the path fails below instead of waiting for a writer.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
#endif
  if (fd < 0) {
    // A missing parent folder gives ENOENT too, so it counts as a missing golden file, which an
    // update run can create.
    if (errno == ENOENT) {
      r.missing = true;
      return r;
    }
    return failed(std::strerror(errno));
  }
  // Closes the descriptor on every way out from here on, including an exception while the text
  // grows.
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat st {};
  // Asks about the open descriptor and not the path, so the answer is about the very file that is
  // read below, even if the path is replaced meanwhile.
  if (::fstat(fd, &st) != 0) return failed(std::strerror(errno));
  if (S_ISDIR(st.st_mode)) return failed("it is a folder, not a file");
  if (!S_ISREG(st.st_mode))
    return failed("it is not a regular file (a device, a pipe or a socket)");
  // Refuses a file already too large before any of it is read.
  if (st.st_size > static_cast<off_t>(kLongestGolden)) {
    return failed("it has " + std::to_string(st.st_size) + " bytes, more than any golden screen (" +
                  std::to_string(kLongestGolden) + ")");
  }
  char buf[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    // A signal interrupted the read before any data came; it is tried again.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return failed(std::strerror(errno));
    if (n == 0) return r;
    r.text.append(buf, static_cast<std::size_t>(n));
    // A file that grows while it is read is held to the same bound.
    if (r.text.size() > kLongestGolden) {
      return failed("it has more than " + std::to_string(kLongestGolden) +
                    " bytes, more than any golden screen");
    }
  }
}

bool Updating() {
  const char* value = std::getenv(kUpdateGoldenVariable);
  // Exactly "1" counts: unset, empty, "0" or "true" leave the comparison on.
  return value != nullptr && std::string_view(value) == "1";
}

}  // namespace

std::string ColourName(int colour) {
  return kNames[colour & 15];
}

std::string AttributeText(std::uint8_t attr) {
  const int fg = attr & 15;
  const int bg = (attr >> 4) & 7;
  const bool blink = (attr & 0x80) != 0;
  // Blinking adds 16 to the foreground: 0x9E reads "fnattr(30, 1) blinking yellow on blue".
  return "fnattr(" + std::to_string(fg + (blink ? 16 : 0)) + ", " + std::to_string(bg) + ") " +
         (blink ? "blinking " : "") + kNames[fg] + " on " + kNames[bg];
}

std::string ScreenText(const Snapshot& shown) {
  // Qualified to reach the function of the outer namespace, which takes the cells, and not this
  // one.
  return kestrel::ScreenText(shown.cells);
}

std::string RowText(const Snapshot& shown, int row) {
  // The range check is RectText's, so a row of 0 or 26 throws std::out_of_range with a message
  // that names RectText.
  return RectText(shown, row, 1, 1, kScreenColumns);
}

std::string RectText(const Snapshot& shown, int row, int col, int rows, int cols) {
  // The last row is row + rows - 1: two rows from row 24 end at 25 and pass, three end at 26 and
  // throw. Zero rows or columns are allowed; zero rows give an empty string.
  if (row < 1 || col < 1 || rows < 0 || cols < 0 || row + rows - 1 > kScreenRows ||
      col + cols - 1 > kScreenColumns) {
    throw std::out_of_range("RectText: " + std::to_string(rows) + "x" + std::to_string(cols) +
                            " cells at row " + std::to_string(row) + ", column " +
                            std::to_string(col) + " are not all on the 80x25 screen");
  }
  std::string text;
  for (int r = row; r < row + rows; ++r) {
    // Line feeds go between rows, not after the last, unlike in ScreenText.
    if (r > row) text += '\n';
    for (int c = col; c < col + cols; ++c) text += Cp437ToUtf8(CharOf(shown.cells, r, c));
  }
  return text;
}

std::string GoldenText(const Snapshot& shown) {
  std::string out = kestrel::ScreenText(shown.cells);
  // Appends a heading and one character a cell, as chosen by cell from the attribute. The line
  // feed follows indexes 79, 159 and so on, the last column of each row.
  const auto grid = [&](const std::string& heading, auto cell) {
    out += heading + '\n';
    for (int i = 0; i < kScreenCellCount; ++i) {
      out += cell(AttrAt(shown.cells, i));
      if (i % kScreenColumns == kScreenColumns - 1) out += '\n';
    }
  };
  grid(ForegroundHeading(), [](std::uint8_t a) { return kDigits[a & 15]; });
  grid(BackgroundHeading(), [](std::uint8_t a) { return kDigits[(a >> 4) & 7]; });
  grid(kBlinkHeading, [](std::uint8_t a) { return (a & 0x80) ? '*' : '.'; });
  out += kBorderStart + ColourText(shown.border) + '\n';
  return out;
}

::testing::AssertionResult ScreenMatchesIn(const Snapshot& shown,
                                           const std::filesystem::path& given,
                                           const std::filesystem::path& folder) {
  const std::filesystem::path golden =
      given.is_relative() && !folder.empty() ? folder / given : given;
  const std::string how = std::string("run with ") + kUpdateGoldenVariable +
                          "=1 in the environment to take this screen as the golden one";
  // Comes before any reading, so an update also replaces a file that is missing or doesn't parse.
  if (Updating()) {
    try {
      // A bare file name has no parent path, so there is no folder to create.
      if (golden.has_parent_path()) std::filesystem::create_directories(golden.parent_path());
      WriteWholeFile(golden, GoldenText(shown));
    } catch (const std::exception& e) {
      return ::testing::AssertionFailure() << e.what();
    }
    return ::testing::AssertionSuccess() << "wrote the golden screen " << Shown(golden);
  }
  GoldenRead read;
  Golden want;
  try {
    // Parsing is skipped for a missing or unreadable file; want then stays blank and the checks
    // after the try return before it is compared.
    read = ReadGolden(golden);
    if (read.problem.empty() && !read.missing) want = ParseGolden(read.text);
  } catch (const Malformed& e) {
    return ::testing::AssertionFailure()
           << Shown(golden) << " is not a golden screen: " << e.what() << " (" << how << ")";
  } catch (const std::exception& e) {
    return ::testing::AssertionFailure()
           << "cannot read the golden screen " << Shown(golden) << ": " << e.what();
  }
  if (read.missing) {
    return ::testing::AssertionFailure()
           << "there is no golden screen " << Shown(golden) << " (" << how << ")";
  }
  if (!read.problem.empty()) return ::testing::AssertionFailure() << read.problem;
  std::string cells;
  int differing = 0;
  for (int i = 0; i < kScreenCellCount; ++i) {
    // Glyph 0 is compared as 32, since both show as a blank and the file's text doesn't tell them
    // apart.
    const std::uint8_t code = CodeAt(shown.cells, i) == 0 ? 32 : CodeAt(shown.cells, i);
    const std::uint8_t attr = AttrAt(shown.cells, i);
    const auto k = static_cast<std::size_t>(i);
    if (code == want.codes[k] && attr == want.attrs[k]) continue;
    // Cells past the twentieth are still counted for the total but add no text.
    if (++differing > kShownCells) continue;
    // Index 85 is row 85 / 80 + 1 = 2, column 85 % 80 + 1 = 6.
    cells += "\n  row " + std::to_string(i / kScreenColumns + 1) + ", column " +
             std::to_string(i % kScreenColumns + 1) + ": expected " + GlyphText(want.codes[k]) +
             " " + AttributeText(want.attrs[k]) + ", actual " + GlyphText(code) + " " +
             AttributeText(attr);
  }
  const bool border_differs = want.border != shown.border;
  if (differing == 0 && !border_differs) return ::testing::AssertionSuccess();
  auto failure = ::testing::AssertionFailure();
  failure << "the screen is not the golden screen " << Shown(golden) << ": ";
  if (differing > 0) {
    failure << differing << (differing == 1 ? " cell differs" : " cells differ") << cells;
    if (differing > kShownCells) failure << "\n  (the first " << kShownCells << " shown)";
  }
  if (border_differs) {
    // Starts a new line only when cells were listed before it; otherwise the border follows the
    // opening words directly.
    failure << (differing > 0 ? "\n  " : "") << "the border: expected " << ColourText(want.border)
            << ", actual " << ColourText(shown.border);
  }
  return failure << "\n(" << how << ")";
}

}  // namespace kestrel::testing
