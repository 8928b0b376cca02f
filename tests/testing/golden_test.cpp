// Golden screens: the file's format, the update switch, and what a failure says.
#include <gtest/gtest.h>
#include <sys/stat.h>
#ifndef _WIN32
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "kestrel/testing.h"

namespace kestrel::test {
namespace {

namespace kt = kestrel::testing;

// A screen of blanks in grey on black (as at power-on), with a few cells set.
Snapshot Blank() {
  Snapshot s;
  // A cell is a 16-bit word with the attribute in the high byte and the character code in the low
  // one: 0x07 is grey on black, 0x20 a space. The border is blue, which is why the border failures
  // below read "expected 1 blue".
  s.cells.fill(0x0720);
  s.border = 1;
  return s;
}
// Rows and columns count from 1 and the cells lie row by row, so row 7, column 12 is element 6 *
// 80 + 11 = 491. Nothing is checked here: callers stay within 25 rows and 80 columns.
void Put(Snapshot& s, int row, int col, std::uint8_t ch, std::uint8_t attr) {
  s.cells[static_cast<std::size_t>((row - 1) * 80 + col - 1)] =
      static_cast<std::uint16_t>(attr << 8 | ch);
}

// The line feeds are dropped, and one at the end of the text adds no empty line, so the size is
// the number of lines written. A carriage return would stay in its line.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Each test works in a fresh folder of its own, with the update variable unset before it starts:
// one left set in the caller's shell would turn the comparisons into writes that pass.
class Golden : public ::testing::Test {
 protected:
  void SetUp() override {
    // A writable array and not a literal, because mkdtemp puts the name it chose over the X's.
    char name[] = "/tmp/kestrel-golden-XXXXXX";
    dir_ = ::mkdtemp(name);
    ::unsetenv("KESTREL_UPDATE_GOLDEN");
  }
  // The variable is cleared here too, because a failed ASSERT leaves a test or helper early, and a
  // value left set would reach the next test in this process.
  void TearDown() override {
    ::unsetenv("KESTREL_UPDATE_GOLDEN");
    std::filesystem::remove_all(dir_);
  }
  // Takes the snapshot as the golden screen at path.
  void Keep(const Snapshot& s, const std::filesystem::path& path) {
    ::setenv("KESTREL_UPDATE_GOLDEN", "1", 1);
    ASSERT_TRUE(kt::ScreenMatches(s, path));
    ::unsetenv("KESTREL_UPDATE_GOLDEN");
  }
  std::filesystem::path dir_;
};

TEST(GoldenFormat, TextThenForegroundBackgroundAndBlinkGridsThenTheBorder) {
  Snapshot s = Blank();
  Put(s, 2, 3, 0xC9, 0x9E);   // ╔ blinking yellow on blue
  Put(s, 25, 80, 'z', 0x4F);  // white on red
  Put(s, 1, 1, 0, 0x07);      // code 0: shown as a blank, as the txt snapshot has it
  s.border = 12;
  const std::vector<std::string> lines = Lines(kt::GoldenText(s));
  ASSERT_EQ(lines.size(), 104u);
  EXPECT_EQ(lines[0], std::string(80, ' '));
  // The padding counts glyphs, not bytes: the corner is one glyph but three bytes in UTF-8, so
  // this line is 80 glyphs and 82 bytes long.
  EXPECT_EQ(lines[1], "  ╔" + std::string(77, ' '));
  EXPECT_EQ(lines[24], std::string(79, ' ') + "z");
  EXPECT_EQ(lines[25],
            "foreground: 0 black, 1 blue, 2 green, 3 cyan, 4 red, 5 magenta, 6 brown, "
            "7 light grey, 8 dark grey, 9 light blue, A light green, B light cyan, C light red, "
            "D light magenta, E yellow, F white");
  EXPECT_EQ(lines[27], "77E" + std::string(77, '7'));
  EXPECT_EQ(lines[50], std::string(79, '7') + "F");
  EXPECT_EQ(lines[51],
            "background: 0 black, 1 blue, 2 green, 3 cyan, 4 red, 5 magenta, 6 brown, "
            "7 light grey");
  EXPECT_EQ(lines[53], "001" + std::string(77, '0'));
  EXPECT_EQ(lines[76], std::string(79, '0') + "4");
  EXPECT_EQ(lines[77], "blink: * blinking, . steady");
  EXPECT_EQ(lines[79], "..*" + std::string(77, '.'));
  EXPECT_EQ(lines[102], std::string(80, '.'));
  EXPECT_EQ(lines[103], "border: 12 light red");
}

TEST(GoldenFormat, AttributesReadAsFnattrAndColourNames) {
  EXPECT_EQ(kt::AttributeText(0x1F), "fnattr(15, 1) white on blue");
  EXPECT_EQ(kt::AttributeText(0x70), "fnattr(0, 7) black on light grey");
  // The blink bit is told as 16 added to the foreground: 0xCE has ink 14, background 4 and the top
  // bit set, hence 14 + 16 = 30.
  EXPECT_EQ(kt::AttributeText(0xCE), "fnattr(30, 4) blinking yellow on red");
  EXPECT_EQ(kt::AttributeText(0x08), "fnattr(8, 0) dark grey on black");
  EXPECT_EQ(kt::ColourName(13), "light magenta");
}

TEST_F(Golden, UpdateWritesTheFileAndItMatchesAfterwards) {
  Snapshot s = Blank();
  Put(s, 10, 40, 'K', 0x1E);
  // The folder "sub" does not exist yet, so the update has to create it before it can write the
  // file.
  const auto path = dir_ / "sub" / "screen.golden";
  ::setenv("KESTREL_UPDATE_GOLDEN", "1", 1);
  const auto written = kt::ScreenMatches(s, path);
  EXPECT_TRUE(written);
  EXPECT_NE(std::string(written.message()).find("wrote"), std::string::npos);
  ::unsetenv("KESTREL_UPDATE_GOLDEN");
  std::ifstream in(path);
  const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  EXPECT_EQ(text, kt::GoldenText(s));
  EXPECT_TRUE(kt::ScreenMatches(s, path));
  // Only "1" updates: any other value compares.
  ::setenv("KESTREL_UPDATE_GOLDEN", "0", 1);
  // The screen must now differ from the file: were "0" taken as an update, the call would
  // overwrite the file and succeed, and with an equal screen the two outcomes could not be told
  // apart.
  Put(s, 10, 40, 'L', 0x1E);
  EXPECT_FALSE(kt::ScreenMatches(s, path));
}

TEST_F(Golden, AMissingFileFailsAndSaysHowToCreateIt) {
  const auto result = kt::ScreenMatches(Blank(), dir_ / "none.golden");
  ASSERT_FALSE(result);
  const std::string message = result.message();
  EXPECT_NE(message.find("none.golden"), std::string::npos) << message;
  EXPECT_NE(message.find("KESTREL_UPDATE_GOLDEN=1"), std::string::npos) << message;
}

// A golden file that is there but cannot be read as one: the failure says why, names the path,
// and invites no one to write over it.
void ExpectRefused(const std::filesystem::path& path, const std::string& reason) {
  SCOPED_TRACE(path.string());
  ::testing::AssertionResult result = ::testing::AssertionSuccess();
  // The result is declared outside the macro so that it outlives the macro's statement. An
  // exception, such as one from a file system call, counts as a failure here: a refusal has to
  // come back as a result with a message.
  ASSERT_NO_THROW(result = kt::ScreenMatches(Blank(), path));
  ASSERT_FALSE(result);
  const std::string message = result.message();
  EXPECT_NE(message.find("cannot read the golden screen " + path.string() + ": " + reason),
            std::string::npos)
      << message;
  EXPECT_EQ(message.find("KESTREL_UPDATE_GOLDEN"), std::string::npos) << message;
}

TEST_F(Golden, APathThatIsNoGoldenFileFailsWithTheReasonAndNoInvitationToWriteOverIt) {
  std::filesystem::create_directory(dir_ / "folder");
  ExpectRefused(dir_ / "folder", "it is a folder, not a file");
  // Line ends beyond what any golden screen has: refused unread.
  std::ofstream(dir_ / "long.golden", std::ios::binary)
      << std::string(kt::kLongestGolden + 1, '\n');
  // One byte over the limit, so the size alone decides. The temporary stream is destroyed at the
  // end of its statement, which flushes the file before it is looked at, and binary mode keeps
  // each line feed one byte.
  ExpectRefused(dir_ / "long.golden", "it has 16385 bytes, more than any golden screen (16384)");
#ifndef _WIN32  // devices, pipes and /proc as POSIX has them
  ExpectRefused("/dev/zero", "it is not a regular file");  // would read without end
  ASSERT_EQ(::mkfifo((dir_ / "pipe").c_str(), 0600), 0);
  ExpectRefused(dir_ / "pipe", "it is not a regular file");  // would wait for a writer
  // A regular file whose reading fails (at address 0 of the process: for root too).
  ExpectRefused("/proc/self/mem", "Input/output error");
#endif
}

#ifndef _WIN32  // file modes and users as POSIX has them
TEST_F(Golden, AFileThatCannotBeReadFailsWithTheReason) {
  Keep(Blank(), dir_ / "locked.golden");
  // Mode 0 bars reading the file but not deleting it, which needs rights on the folder, so
  // TearDown can still clean up.
  ASSERT_EQ(::chmod((dir_ / "locked.golden").c_str(), 0), 0);
  if (::geteuid() != 0) {
    ExpectRefused(dir_ / "locked.golden", "Permission denied");
    return;
  }
  // Root reads a file of mode 000: the check runs in a child that has given up root.
  ASSERT_EQ(::chmod(dir_.c_str(), 0711), 0);
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  // A failed expectation in the child would not reach this process, so the child only reports: the
  // message goes through the pipe and the verdict through the exit status, 0 for the expected
  // mismatch, 1 for a match, 3 and 4 for a failed setup or write.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(fds[0]);
    // The group goes first, since without root the process may no longer change it. The folder was
    // opened to 0711 because mkdtemp makes it 0700, and the child would otherwise be stopped at
    // the folder rather than at the file. It leaves by _exit, so that neither TearDown nor exit
    // handlers run twice.
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(3);
    const auto result = kt::ScreenMatches(Blank(), dir_ / "locked.golden");
    const std::string message = result.message();
    if (::write(fds[1], message.data(), message.size()) < 0) ::_exit(4);
    ::_exit(result ? 1 : 0);
  }
  ::close(fds[1]);
  std::string message;
  char buf[512];
  // Read until the end of the pipe, which comes once the child has exited, because the parent has
  // closed its own writing end. Reading comes before waitpid so that a child with a long message
  // cannot block on a full pipe while the parent waits for it.
  for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) message.append(buf, n);
  ::close(fds[0]);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_NE(WEXITSTATUS(status), 3) << "the child could not give up root";
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the unreadable file matched";
  EXPECT_NE(message.find("cannot read the golden screen " + (dir_ / "locked.golden").string() +
                         ": Permission denied"),
            std::string::npos)
      << message;
  EXPECT_EQ(message.find("KESTREL_UPDATE_GOLDEN"), std::string::npos) << message;
}
#endif

TEST_F(Golden, CrLfLineEndsMatchAsLineFeedsDo) {
  Snapshot s = Blank();
  // Code 13 in a cell is written as its glyph, not as a carriage return, and here it stands
  // directly before the real line end: removing that must not take the last glyph of the row with
  // it.
  Put(s, 1, 80, 0x0D, 0x1E);  // ♪, the glyph of code 13, last in its row
  Put(s, 25, 80, 0xCD, 0x4F);
  std::string crlf;
  for (const std::string& line : Lines(kt::GoldenText(s))) crlf += line + "\r\n";
  const auto path = dir_ / "crlf.golden";
  std::ofstream(path, std::ios::binary) << crlf;
  EXPECT_TRUE(kt::ScreenMatches(s, path));
  // And what differs is still named.
  Snapshot changed = s;
  // Only the ink changes, from 15 to 14, in the last cell of the screen, so the position named
  // also shows that the extra bytes have not shifted any row or column.
  Put(changed, 25, 80, 0xCD, 0x4E);
  const std::string message = kt::ScreenMatches(changed, path).message();
  EXPECT_NE(message.find("1 cell differs\n  row 25, column 80"), std::string::npos) << message;
}

TEST_F(Golden, ADifferentBorderAloneFails) {
  Snapshot s = Blank();
  const auto path = dir_ / "border.golden";
  Keep(s, path);
  s.border = 14;
  const auto result = kt::ScreenMatches(s, path);
  ASSERT_FALSE(result);
  EXPECT_NE(std::string(result.message()).find("the border: expected 1 blue, actual 14 yellow"),
            std::string::npos)
      << result.message();
}

TEST_F(Golden, AChangedGlyphOrColourIsNamedByRowAndColumn) {
  Snapshot s = Blank();
  Put(s, 7, 12, 'A', 0x1F);
  const auto path = dir_ / "a.golden";
  Keep(s, path);
  struct Case {
    const char* name;
    std::uint8_t ch, attr;
    const char* said;
  };
  const Case cases[] = {
      {"glyph", 'B', 0x1F,
       "1 cell differs\n  row 7, column 12: expected 'A' (65) fnattr(15, 1) white on blue, "
       "actual 'B' (66) fnattr(15, 1) white on blue"},
      {"foreground", 'A', 0x1E,
       "row 7, column 12: expected 'A' (65) fnattr(15, 1) white on blue, actual 'A' (65) "
       "fnattr(14, 1) yellow on blue"},
      {"background", 'A', 0x2F, "actual 'A' (65) fnattr(15, 2) white on green"},
      {"blink", 'A', 0x9F, "actual 'A' (65) fnattr(31, 1) blinking white on blue"},
      {"line drawing", 0xCD, 0x1F, "actual '═' (205) fnattr(15, 1) white on blue"},
  };
  // Each case starts from the kept screen again, so exactly one cell differs. The blink case is
  // 0x1F with the top bit set, 0x9F, and is therefore named with ink 15 + 16 = 31.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Snapshot changed = s;
    Put(changed, 7, 12, c.ch, c.attr);
    const auto result = kt::ScreenMatches(changed, path);
    ASSERT_FALSE(result);
    EXPECT_NE(std::string(result.message()).find(c.said), std::string::npos) << result.message();
  }
  // A code 0 where the golden screen has a blank is the same glyph.
  Snapshot zero = s;
  // The file holds glyphs rather than codes, and both 0 and 32 are written as a blank, so it
  // cannot tell them apart.
  Put(zero, 1, 1, 0, 0x07);
  EXPECT_TRUE(kt::ScreenMatches(zero, path));
}

TEST_F(Golden, AtMostTwentyCellsAreNamedWithTheCountOfAll) {
  const Snapshot s = Blank();
  const auto path = dir_ / "b.golden";
  Keep(s, path);
  Snapshot changed = s;
  // Ten more cells than are listed: columns 1 to 20 are named and 21 is not, while the count still
  // says 30. The border has its own line and is reported even when the list is cut.
  for (int col = 1; col <= 30; ++col) Put(changed, 3, col, 'x', 0x07);
  changed.border = 4;
  const std::string message = kt::ScreenMatches(changed, path).message();
  EXPECT_NE(message.find("30 cells differ"), std::string::npos) << message;
  EXPECT_NE(message.find("row 3, column 20:"), std::string::npos) << message;
  EXPECT_EQ(message.find("row 3, column 21:"), std::string::npos) << message;
  EXPECT_NE(message.find("(the first 20 shown)"), std::string::npos) << message;
  EXPECT_NE(message.find("the border: expected 1 blue, actual 4 red"), std::string::npos)
      << message;
}

TEST_F(Golden, AFileThatIsNotAGoldenScreenIsNamedWithItsLine) {
  const Snapshot s = Blank();
  const auto path = dir_ / "c.golden";
  Keep(s, path);
  std::vector<std::string> lines = Lines(kt::GoldenText(s));
  struct Case {
    int line;  // 0-based, replaced by text
    std::string text;
    const char* said;
  };
  const Case cases[] = {
      {2, std::string(81, ' '), "line 3: more than 80 glyphs"},
      {2, "\xff", "line 3: column 1 is not a code page 437 glyph"},
      {30, std::string(79, '7') + "G", "line 31: column 80 is 'G', not a hex digit"},
      {60, std::string(79, '0') + "8", "line 61: column 80 is '8', not a digit 0..7"},
      {25, "foreground:", "line 26: not \"foreground: 0 black"},
      {103, "border: 16", "line 104: not \"border: \" and a colour"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.said);
    std::vector<std::string> broken = lines;
    broken[static_cast<std::size_t>(c.line)] = c.text;
    std::ofstream out(path, std::ios::binary);
    for (const std::string& l : broken) out << l << '\n';
    // Closed before the comparison, since text still in the stream's buffer would make the file
    // look cut short and hide the error meant to be found. The screen itself is the one kept, so a
    // failure can come only from the broken line.
    out.close();
    const std::string message = kt::ScreenMatches(s, path).message();
    EXPECT_NE(message.find(c.said), std::string::npos) << message;
  }
  std::ofstream(path) << "short\n";
  EXPECT_NE(std::string(kt::ScreenMatches(s, path).message()).find("1 lines, not 104"),
            std::string::npos);
}

TEST(GoldenHelpers, TextOfTheScreenARowAndARectangle) {
  Snapshot s = Blank();
  const std::string word = "Hello";
  for (int i = 0; i < 5; ++i) Put(s, 4, 10 + i, static_cast<std::uint8_t>(word[i]), 0x07);
  Put(s, 5, 10, 0xC4, 0x07);  // ─
  EXPECT_EQ(kt::RowText(s, 4), std::string(9, ' ') + "Hello" + std::string(66, ' '));
  // The rectangle is given as row, column, rows and columns. Its rows are joined by a line feed
  // with none after the last, whereas the text of the whole screen ends each of its 25 rows with
  // one.
  EXPECT_EQ(kt::RectText(s, 4, 10, 2, 5), "Hello\n─    ");
  EXPECT_EQ(kt::RectText(s, 25, 80, 1, 1), " ");
  const std::string screen = kt::ScreenText(s);
  EXPECT_EQ(std::count(screen.begin(), screen.end(), '\n'), 25);
  EXPECT_EQ(Lines(screen)[3], kt::RowText(s, 4));
  // From column 80 a width of 2 would reach column 81. It throws rather than cutting the rectangle
  // or running on into the next row.
  EXPECT_THROW(kt::RectText(s, 25, 80, 1, 2), std::out_of_range);
  EXPECT_THROW(kt::RowText(s, 26), std::out_of_range);
  EXPECT_THROW(kt::RowText(s, 0), std::out_of_range);
}

}  // namespace
}  // namespace kestrel::test
