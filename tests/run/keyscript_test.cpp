// Key scripts: token names, single characters, separators and errors.
#include "kestrel/run/keyscript.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <set>
#include <thread>

#include "kestrel/pc/keys.h"

namespace kestrel {
namespace {

// Checks the key-script parser from single tokens up to whole files and standard input.
// KeyFromToken and WaitFromToken are tried on one token at a time and return an empty optional for
// a bad one, while the script and file parsers throw a KeyScriptError, whose token and message are
// compared word for word. The file tests read through ReadKeyFile and LoadKeyFile, where the path
// "-" means fd 0. They swap that descriptor for the whole process, so each swap is held in a scope
// that puts the old one back.
TEST(KeyScript, TokensAndTheKeysTheyName) {
  // Names are matched in any case, but a single character keeps its own: "H" and "h" are different
  // keys. A ctrl key is the letter's place in the alphabet, from ctrl-a = 1 to ctrl-z = 26.
  // Characters outside ASCII become their code page 437 byte, so é is 0x82.
  const std::vector<std::pair<std::string, Key>> table = {
      {"up", Key::Extended(72)},    {"DOWN", Key::Extended(80)},  {"Left", Key::Extended(75)},
      {"right", Key::Extended(77)}, {"home", Key::Extended(71)},  {"end", Key::Extended(79)},
      {"pgup", Key::Extended(73)},  {"pgdn", Key::Extended(81)},  {"ins", Key::Extended(82)},
      {"del", Key::Extended(83)},   {"f1", Key::Extended(59)},    {"F10", Key::Extended(68)},
      {"enter", Key::Char(13)},     {"esc", Key::Char(27)},       {"space", Key::Char(32)},
      {"tab", Key::Char(9)},        {"backspace", Key::Char(8)},  {"ctrl-a", Key::Char(1)},
      {"Ctrl-Z", Key::Char(26)},    {"alt-q", Key::Extended(16)}, {"alt-p", Key::Extended(25)},
      {"alt-a", Key::Extended(30)}, {"alt-l", Key::Extended(38)}, {"alt-z", Key::Extended(44)},
      {"alt-m", Key::Extended(50)}, {"alt-x", Key::Extended(45)}, {"H", Key::Char('H')},
      {"h", Key::Char('h')},        {"+", Key::Char('+')},        {"8", Key::Char('8')},
      {"é", Key::Char(0x82)},       {"░", Key::Char(0xB0)},
  };
  for (const auto& [token, key] : table) {
    const auto parsed = KeyFromToken(token);
    // An assertion that ends the test, because the next line dereferences the optional.
    ASSERT_TRUE(parsed.has_value()) << token;
    EXPECT_EQ(*parsed, key) << token;
  }
  // f0 and f11 lie just outside f1 to f10, "upp" and "enterx" show that a name must match to its
  // end, and € has no place in code page 437.
  for (const char* bad : {"", "f0", "f11", "ctrl-1", "alt-", "upp", "€", "enterx", "ctrl-ab"}) {
    EXPECT_FALSE(KeyFromToken(bad).has_value()) << bad;
  }
}

// The list of names (the web page's source of key names) holds each name once, and each reads
// back, in any case, as the key it is listed with.
TEST(KeyScript, EveryNameListedReadsBackAsItsKey) {
  const std::vector<KeyName>& names = KeyNames();
  // The 15 are the cursor and editing keys plus enter, esc, space, tab and backspace; then come f1
  // to f10, ctrl-a to ctrl-z and alt-a to alt-z, 77 in all. A name added to the list has to be
  // counted here too.
  EXPECT_EQ(names.size(), 15u + 10u + 26u + 26u);
  std::set<std::string> seen;
  for (const KeyName& k : names) {
    EXPECT_TRUE(seen.insert(k.name).second) << k.name << " twice";
    std::string upper = k.name;
    // The cast to unsigned char is needed because toupper is undefined for negative values other
    // than EOF.
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // Comparing optionals makes a name that does not parse a plain failure, where dereferencing
    // the empty result would be undefined.
    EXPECT_EQ(KeyFromToken(k.name), std::optional<Key>(k.key)) << k.name;
    EXPECT_EQ(KeyFromToken(upper), std::optional<Key>(k.key)) << upper;
  }
  for (const char* name : {"up", "backspace", "f1", "f10", "ctrl-a", "ctrl-m", "alt-z"}) {
    EXPECT_TRUE(seen.count(name)) << name << " is not listed";
  }
}

TEST(KeyScript, BlanksAndCommasSeparateTokens) {
  // A run of blanks and commas counts as one separator, so ",," gives no empty token, and a script
  // of separators alone is empty rather than an error.
  EXPECT_EQ(ParseKeyScript("down, enter  space,,esc"),
            (KeyScript{Key::Extended(80), Key::Char(13), Key::Char(32), Key::Char(27)}));
  EXPECT_TRUE(ParseKeyScript("").empty());
  EXPECT_TRUE(ParseKeyScript(" , ").empty());
}

TEST(KeyScript, AWaitIsMachineTimeInSecondsToTheNearestPeriod) {
  struct Case {
    const char* token;
    // Empty means the token is refused, which differs from 0, a valid wait of no time.
    std::optional<MachineTime> time;
  };
  // The number is digits with at most one point and at least one digit: no sign, exponent, unit or
  // word. 86400 seconds is itself allowed and comes to about 1.24 x 10^12 periods, more than 32
  // bits can hold.
  const Case cases[] = {
      {"wait:5", 71'590'800},   // 5 x 14,318,160
      {"WAIT:0.5", 7'159'080},  // any case
      {"wait:1.25", 17'897'700},
      {"wait:0.0000001", 1},  // 1.43 periods
      {"wait:0", 0},
      {"wait:86400", 86400 * timing::kMasterHz},
      {"wait:86400.1", std::nullopt},
      {"wait:", std::nullopt},
      {"wait:.", std::nullopt},
      {"wait:-1", std::nullopt},
      {"wait:1e3", std::nullopt},
      {"wait:inf", std::nullopt},
      {"wait:nan", std::nullopt},
      {"wait:1.2.3", std::nullopt},
      {"wait:5s", std::nullopt},
      {"wait5", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(WaitFromToken(c.token), c.time) << c.token;
  // The wait:0 leaves no step behind: four tokens give three steps.
  EXPECT_EQ(ParseKeyScript("wait:1 esc,wait:0 x"),
            (KeyScript{ScriptStep::Wait(timing::kMasterHz), keys::kEscape, Key::Char('x')}));
  // KeysOf drops the waits from a parsed script, whereas ParseKeys refuses a script that has one.
  EXPECT_EQ(KeysOf(ParseKeyScript("down wait:2 enter")),
            (std::vector<Key>{keys::kDown, keys::kEnter}));
  EXPECT_EQ(ParseKeys("down enter"), (std::vector<Key>{keys::kDown, keys::kEnter}));
  EXPECT_THROW(ParseKeys("down wait:2"), KeyScriptError);
  EXPECT_THROW(ParseKeyScript("wait:x"), KeyScriptError);
}

TEST(KeyScript, AnUnknownTokenIsNamed) {
  try {
    ParseKeyScript("down sideways enter");
    FAIL() << "no error";
  } catch (const KeyScriptError& e) {
    EXPECT_EQ(e.token(), "sideways");
    EXPECT_STREQ(e.what(), "unknown key 'sideways'");
  }
}

TEST(KeyScript, IllFormedUtf8IsNoKeyAndIsNamedInHex) {
  struct Case {
    const char* token;
    const char* said;
  };
  // Each sequence must be refused and not decoded loosely: E0 80 AF would give 0x2F, the slash,
  // and F4 90 80 80 would give 0x110000, one past the last Unicode code point.
  const Case cases[] = {
      {"\xE0\x80\xAF", "unknown key '\\xe0\\x80\\xaf'"},  // an overlong '/'
      {"\xC0\xAF", "unknown key '\\xc0\\xaf'"},
      {"\xE0\x81\x81", "unknown key '\\xe0\\x81\\x81'"},  // an overlong 'A'
      {"\xED\xA0\x80", "unknown key '\\xed\\xa0\\x80'"},  // a surrogate
      {"\xF4\x90\x80\x80", "unknown key '\\xf4\\x90\\x80\\x80'"},
      {"\xC3", "unknown key '\\xc3'"},  // é cut short
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.said);
    EXPECT_FALSE(KeyFromToken(c.token).has_value());
    try {
      // With " esc" after it, the cut-short C3 is followed by a blank, which must still end the
      // token and not be taken as the missing second byte.
      ParseKeyScript(std::string(c.token) + " esc");
      ADD_FAILURE() << "taken for a key";
    } catch (const KeyScriptError& e) {
      // The token comes back as its raw bytes; only the message spells them in hex.
      EXPECT_EQ(e.token(), c.token);
      EXPECT_STREQ(e.what(), c.said);
    }
  }
}

TEST(KeyScript, AWaitLongerThanTheLongestIsSaidToBeSo) {
  // WaitFromToken returns empty for a misspelt wait and for one too long alike, so the difference
  // shows only in the script error. The last token is a number beyond the range of a double and
  // must still be reported as too long.
  for (const char* token : {"wait:100000", "wait:86400.5", "WAIT:9999999999999999999999999",
                            "wait:1"
                            "000000000000000000000000000000000000000000000000000000000000"
                            "000000000000000000000000000000000000000000000000000000000000000000"
                            "000000000000000000000000000000000000000000000000000000000000000000"
                            "000000000000000000000000000000000000000000000000000000000000000000"
                            "000000000000000000000000000000000000000000000000000000000000000000"}) {
    SCOPED_TRACE(token);
    try {
      ParseKeyScript(std::string("down ") + token);
      ADD_FAILURE() << "no error";
    } catch (const KeyScriptError& e) {
      EXPECT_EQ(e.token(), token);
      // (The 330-digit token is cut in the message.)
      const std::string what = e.what();
      // The opening words and quote are 10 characters and the token's first 5 make 15, so the
      // check also sees that "WAIT:" is quoted as typed.
      EXPECT_EQ(what.substr(0, 15), "the wait '" + std::string(token).substr(0, 5)) << what;
      EXPECT_TRUE(what.ends_with("' is longer than the longest, wait:86400")) << what;
    }
  }
  // Digits too many for a double that make a vanishing wait: no time at all.
  EXPECT_EQ(WaitFromToken("wait:0." + std::string(400, '0') + "1"), 0);
}

}  // namespace
TEST(KeyScript, AKeyFileLeavesOutBlankLinesAndComments) {
  // A # starts a comment only as the first non-blank character of its line. After the x it is an
  // ordinary key, so "x # y" gives three keys. The carriage return before a newline counts as a
  // blank.
  const KeyScript keys =
      ParseKeyFile("# the main menu\n\ndown, enter\r\n   # an indented comment\n\tx # y\n\nesc");
  const KeyScript want = {keys::kDown,    keys::kEnter,   Key::Char('x'),
                          Key::Char('#'), Key::Char('y'), keys::kEscape};
  EXPECT_EQ(keys, want);
  EXPECT_TRUE(ParseKeyFile("# nothing but comments\n\n").empty());
  EXPECT_THROW(ParseKeyFile("down\nsideways\n"), KeyScriptError);
}

// Standard input as fd 0 for one scope: a file opened there, a pipe's read end, or closed.
class StandardInput {
 public:
  // Keeps a duplicate of the current fd 0, then closes fd 0 for a negative argument or makes it a
  // copy of fd. The caller still owns fd and may close it straight away.
  explicit StandardInput(int fd) : saved_(::dup(0)) {
    if (fd < 0)
      ::close(0);
    else
      ::dup2(fd, 0);
  }
  // dup2 puts the saved input back whether fd 0 is open or closed by now, and drops whatever stood
  // in for it.
  ~StandardInput() {
    ::dup2(saved_, 0);
    ::close(saved_);
  }

 private:
  int saved_;
};

// Turns the outcome into a string: the error's message, or "read" when nothing was thrown, so an
// unexpected success shows up as a mismatch.
std::string ReadError(const std::filesystem::path& path) {
  try {
    (void)ReadKeyFile(path);
    return "read";
  } catch (const std::runtime_error& e) {
    return e.what();
  }
}

#ifndef _WIN32
// The reasons are the POSIX C library's words (a folder opened and read, as POSIX allows).
TEST(KeyFile, OneThatCannotBeReadIsAnErrorNotAnEmptyScript) {
  const std::filesystem::path dir = std::filesystem::temp_directory_path();
  // POSIX lets a folder be opened for reading and fails only at the read, so this error is missed
  // if only the opening is checked.
  EXPECT_EQ(ReadError(dir), "cannot read " + dir.string() + ": Is a directory");
  EXPECT_EQ(ReadError("/nonexistent/keys"),
            "cannot read /nonexistent/keys: No such file or directory");
  {
    const StandardInput closed(-1);
    EXPECT_EQ(ReadError("-"), "cannot read standard input: Bad file descriptor");
  }
  {
    const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY);
    // A failed open gives -1, which StandardInput would take as a request to close fd 0, testing
    // the case above again.
    ASSERT_GE(fd, 0);
    const StandardInput folder(fd);
    ::close(fd);
    EXPECT_EQ(ReadError("-"), "cannot read standard input: Is a directory");
  }
}

#endif

TEST(KeyFile, StandardInputAndFilesAreReadToTheirEnd) {
  int p[2];
  ASSERT_EQ(::pipe(p), 0);
  // The 200,000 blanks are meant to exceed what a pipe usually holds, so the text arrives over
  // several reads and esc is found only by reading on to the end. They are also why the writing
  // needs its own thread: a write in this one would block before the reading began.
  const std::string text = "# keys\ndown enter\n" + std::string(200'000, ' ') + "esc\n";
  std::thread writer([&] {
    (void)!::write(p[1], text.data(), text.size());
    ::close(p[1]);
  });
  {
    // Once p[0] is closed, fd 0 is the pipe's only read end. The writer closes p[1] after its
    // text, and that is what lets the reader see the end.
    const StandardInput piped(p[0]);
    ::close(p[0]);
    EXPECT_EQ(LoadKeyFile("-"), (KeyScript{keys::kDown, keys::kEnter, keys::kEscape}));
  }
  // Joined after the scope has closed the last read end, so a reader that stopped early cannot
  // leave the writer blocked forever.
  writer.join();
  // The longest file is read; a byte more is refused.
  const std::filesystem::path path =
      std::filesystem::temp_directory_path() / ("kestrel-keys-" + std::to_string(::getpid()));
  // The temporary stream is destroyed at the end of the statement, which writes the file out
  // before it is read on the next line.
  std::ofstream(path, std::ios::binary) << std::string(kLongestKeyFile, ' ');
  EXPECT_EQ(ReadKeyFile(path).size(), kLongestKeyFile);
  std::ofstream(path, std::ios::app | std::ios::binary) << ' ';
  EXPECT_EQ(ReadError(path), path.string() + " is larger than 16 MiB");
  std::filesystem::remove(path);
}

}  // namespace kestrel

namespace kestrel {
namespace {

// Builds the step a mouse token should parse to. A click and a press share the action kPress and
// differ only in the click flag.
ScriptStep MouseStep(MouseAction action, int row, int col, MouseButton button = MouseButton::kLeft,
                     bool click = false) {
  MouseInput in;
  in.action = action;
  in.button = button;
  in.row = row;
  in.col = col;
  return ScriptStep::Mouse(in, click);
}

TEST(KeyScriptMouse, TokensAndTheStepsTheyAre) {
  using A = MouseAction;
  using B = MouseButton;
  // The button may be left out and is then the left one. Wheel tokens name no cell, so their steps
  // hold row 0 and column 0. In "click:5,10,1" the first comma joins row and column, and the
  // second separates, leaving 1 as a key.
  const std::vector<std::pair<std::string, KeyScript>> table = {
      {"click:5,10", {MouseStep(A::kPress, 5, 10, B::kLeft, true)}},
      {"CLICK:Right:25,80", {MouseStep(A::kPress, 25, 80, B::kRight, true)}},
      {"click:middle:1,1", {MouseStep(A::kPress, 1, 1, B::kMiddle, true)}},
      {"click:left:3,4", {MouseStep(A::kPress, 3, 4, B::kLeft, true)}},
      {"press:2,3 release:right:2,4",
       {MouseStep(A::kPress, 2, 3), MouseStep(A::kRelease, 2, 4, B::kRight)}},
      {"move:12,40", {MouseStep(A::kMove, 12, 40)}},
      {"wheel:up,wheel:DOWN", {MouseStep(A::kWheelUp, 0, 0), MouseStep(A::kWheelDown, 0, 0)}},
      // The comma of ROW,COL belongs to the token; the commas around it still separate.
      {"a,click:5,10,b",
       {Key::Char('a'), MouseStep(A::kPress, 5, 10, B::kLeft, true), Key::Char('b')}},
      {"click:5,10,1", {MouseStep(A::kPress, 5, 10, B::kLeft, true), Key::Char('1')}},
      {"enter wait:1 click:7,7",
       {keys::kEnter, ScriptStep::Wait(timing::kMasterHz),
        MouseStep(A::kPress, 7, 7, B::kLeft, true)}},
  };
  for (const auto& [script, want] : table) EXPECT_EQ(ParseKeyScript(script), want) << script;
  // Mouse steps are not keys.
  EXPECT_EQ(KeysOf(ParseKeyScript("x click:1,1 y")),
            (std::vector<Key>{Key::Char('x'), Key::Char('y')}));
}

TEST(KeyScriptMouse, AMouseTokenOffThePageOrMisspeltIsNamedWhole) {
  struct Case {
    const char* script;
    const char* token;  // the token named, as typed
    const char* said;
  };
  // A cell made of two plain numbers but out of range is said to be off the screen, with the limit
  // it breaks. One that does not read as two numbers, such as -1,5 or 5,10x, is answered with the
  // form expected. An unknown button is named as such, and the token still keeps its comma and
  // column.
  const Case cases[] = {
      {"click:26,5", "click:26,5", "the mouse token 'click:26,5' is off the screen: rows 1..25"},
      {"down CLICK:0,5 enter", "CLICK:0,5",
       "the mouse token 'CLICK:0,5' is off the screen: rows 1..25"},
      {"a,press:right:30,90,b", "press:right:30,90",
       "the mouse token 'press:right:30,90' is off the screen: rows 1..25"},
      {"click:5,81", "click:5,81", "the mouse token 'click:5,81' is off the screen: columns 1..80"},
      {"move:5,0", "move:5,0", "the mouse token 'move:5,0' is off the screen: columns 1..80"},
      {"release:5,1000", "release:5,1000",
       "the mouse token 'release:5,1000' is off the screen: columns 1..80"},
      {"click:5", "click:5",
       "the mouse token 'click:5' needs its cell as ROW,COL (rows 1..25, columns 1..80)"},
      // The comma belongs to the token only with its column right after it.
      {"click:5 ,10", "click:5",
       "the mouse token 'click:5' needs its cell as ROW,COL (rows 1..25, columns 1..80)"},
      {"click:5, 10", "click:5",
       "the mouse token 'click:5' needs its cell as ROW,COL (rows 1..25, columns 1..80)"},
      {"click:5,,10", "click:5",
       "the mouse token 'click:5' needs its cell as ROW,COL (rows 1..25, columns 1..80)"},
      {"click:5,10x", "click:5,10x",
       "the mouse token 'click:5,10x' needs its cell as ROW,COL (rows 1..25, columns 1..80)"},
      {"click:5,x", "click:5,x",
       "the mouse token 'click:5,x' needs its cell as ROW,COL (rows 1..25, columns 1..80)"},
      {"click:-1,5", "click:-1,5",
       "the mouse token 'click:-1,5' needs its cell as ROW,COL (rows 1..25, columns 1..80)"},
      {"move:,5", "move:,5",
       "the mouse token 'move:,5' needs its cell as ROW,COL (rows 1..25, columns 1..80)"},
      {"click:up:5,10", "click:up:5,10",
       "unknown mouse button 'up' in 'click:up:5,10': left, right or middle"},
      {"wheel:left", "wheel:left",
       "unknown mouse token 'wheel:left': the wheel turns by wheel:up or wheel:down"},
      // No mouse action: the comma separates two tokens, as anywhere else.
      {"drag:5,10", "drag:5", "unknown key 'drag:5'"},
      {"wheel", "wheel", "unknown key 'wheel'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script);
    try {
      ParseKeyScript(c.script);
      // ADD_FAILURE records the failure and lets the loop go on to the other cases, where FAIL
      // would return from the test.
      ADD_FAILURE() << "no error";
    } catch (const KeyScriptError& e) {
      EXPECT_EQ(e.token(), c.token);
      EXPECT_STREQ(e.what(), c.said);
    }
  }
  // Type-ahead holds keys alone; a mouse token there is named whole too.
  try {
    // The comma rule holds in ParseKeys too: the token named is "click:5,10", not "click:5".
    ParseKeys("x click:5,10");
    FAIL() << "no error";
  } catch (const KeyScriptError& e) {
    EXPECT_EQ(e.token(), "click:5,10");
  }
}

}  // namespace
}  // namespace kestrel
