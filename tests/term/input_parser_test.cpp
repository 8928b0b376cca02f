// The terminal input parser: byte strings and the keys they give, the Escape timeout, the
// terminal's answers (control strings and CSI replies) that are never keys and the replies read
// from them, and garbage that must neither crash nor block.
#include "kestrel/term/input_parser.h"

#include <gtest/gtest.h>

#include <ostream>
#include <random>

#include "kestrel/pc/keys.h"

namespace kestrel {

void PrintTo(const TerminalReply& r, std::ostream* os) {
  *os << "{kind " << static_cast<int>(r.kind) << ", index " << r.index << ", \"" << r.colour
      << "\" " << int{r.red} << "/" << int{r.green} << "/" << int{r.blue} << ", row " << r.row
      << ", column " << r.column << "}";
}

void PrintTo(const MouseReport& r, std::ostream* os) {
  *os << "{action " << static_cast<int>(r.action) << ", button " << static_cast<int>(r.button)
      << ", row " << r.row << ", column " << r.column << ", modifiers " << int{r.modifiers} << "}";
}

namespace {

using namespace keys;

// Feeds the bytes at time 0 and settles everything left a second later.
std::vector<Key> Parse(std::string_view bytes) {
  InputParser p;
  std::vector<Key> keys = p.Feed(bytes, 0);
  for (const Key& k : p.Expire(1'000'000)) keys.push_back(k);
  EXPECT_FALSE(p.Pending());
  return keys;
}

// Bytes as they can be read in a test's output.
std::string Shown(std::string_view bytes) {
  std::string shown;
  for (unsigned char c : bytes)
    shown += c < 32 || c > 126 ? "\\x" + std::to_string(c) : std::string(1, static_cast<char>(c));
  return shown;
}

TEST(InputParser, ByteStringsAndTheirKeys) {
  const std::vector<std::pair<std::string, std::vector<Key>>> table = {
      {"\x1b[A", {kUp}},
      {"\x1b[B", {kDown}},
      {"\x1b[C", {kRight}},
      {"\x1b[D", {kLeft}},
      {"\x1bOA", {kUp}},
      {"\x1bOD", {kLeft}},
      {"\x1b[1;5A", {kUp}},
      {"\x1b[H", {kHome}},
      {"\x1b[F", {kEnd}},
      {"\x1bOH", {kHome}},
      {"\x1bOF", {kEnd}},
      {"\x1b[1~", {kHome}},
      {"\x1b[7~", {kHome}},
      {"\x1b[4~", {kEnd}},
      {"\x1b[8~", {kEnd}},
      {"\x1b[5~", {kPgUp}},
      {"\x1b[6~", {kPgDn}},
      {"\x1b[2~", {kIns}},
      {"\x1b[3~", {kDel}},
      {"\x1bOP", {Function(1)}},
      {"\x1bOS", {Function(4)}},
      {"\x1b[11~", {Function(1)}},
      {"\x1b[15~", {Function(5)}},
      {"\x1b[17~", {Function(6)}},
      {"\x1b[21~", {Function(10)}},
      {"\x1b[[A", {Function(1)}},
      {"\x1b[[E", {Function(5)}},
      {"\r", {kEnter}},
      {"\n", {kEnter}},
      {"\x7f", {kBackspace}},
      {"\b", {kBackspace}},
      {"\t", {kTab}},
      {"\x01\x1a", {Ctrl('a'), Ctrl('z')}},
      {"\x1b", {kEscape}},
      {"\x1b\x1b", {kEscape, kEscape}},
      {"\x1bx", {Alt('x')}},
      {"\x1bX", {Alt('x')}},
      {"\x1bq", {Alt('q')}},
      {"\x1bO", {Alt('o')}},
      {"\x1b[", {kEscape, Key::Char('[')}},
      {"\x1b"
       "1",
       {kEscape, Key::Char('1')}},
      {"aH+-", {Key::Char('a'), Key::Char('H'), Key::Char('+'), Key::Char('-')}},
      {"é", {Key::Char(0x82)}},  // code page 437: é 82h, ░ B0h, ╔ C9h
      {"░╔", {Key::Char(0xB0), Key::Char(0xC9)}},
      {"€", {}},
      {"\x1b[99~", {}},
      {"\x1b[200~hi\x1b[201~", {Key::Char('h'), Key::Char('i')}},
      {"\xff\xfe", {}},
      {"\xc3", {}},
      {"\xe2\x95", {}},
      {"\xc3x", {Key::Char('x')}},
      {"\x1b[1\x01", {Ctrl('a')}},
      {"\x1bO\x01", {Ctrl('a')}},  // broken SS3: ESC O dropped, the byte read afresh
      {"\x1bOx", {}},
  };
  for (const auto& [bytes, keys] : table) EXPECT_EQ(Parse(bytes), keys) << Shown(bytes);
}

TEST(InputParser, ALoneEscapeWaits25MillisecondsForMore) {
  InputParser p;
  EXPECT_TRUE(p.Feed("\x1b", 1'000).empty());
  EXPECT_TRUE(p.Expire(25'999).empty());
  EXPECT_TRUE(p.Pending());
  EXPECT_EQ(p.Expire(26'000), std::vector<Key>{kEscape});
  // Split across reads within the 25 ms, a sequence still makes one key.
  EXPECT_TRUE(p.Feed("\x1b[", 50'000).empty());
  EXPECT_TRUE(p.Expire(60'000).empty());
  EXPECT_EQ(p.Feed("B", 70'000), std::vector<Key>{kDown});
  EXPECT_FALSE(p.Pending());
  // A read that ends one sequence and starts the next: the new one's 25 ms run from that read,
  // not from when the first began, so an arrow split across the next two reads is an arrow.
  EXPECT_TRUE(p.Feed("\x1b[", 100'000).empty());
  EXPECT_EQ(p.Feed("B\x1b", 120'000), std::vector<Key>{kDown});
  EXPECT_TRUE(p.Expire(126'000).empty());
  EXPECT_EQ(p.ExpiresAt(), 145'000);
  EXPECT_EQ(p.Feed("[A", 130'000), std::vector<Key>{kUp});
  EXPECT_FALSE(p.Pending());
  // UTF-8 split across reads.
  EXPECT_TRUE(p.Feed("\xc3", 80'000).empty());
  EXPECT_EQ(p.Feed("\xa9", 81'000), std::vector<Key>{Key::Char(0x82)});
  // A start that no byte can complete (overlong, a surrogate, past U+10FFFF) waits for nothing:
  // dropped at once, and what follows read afresh.
  for (const std::string start : {"\xe0\x80", "\xed\xa0", "\xf4\x90", "\xc0", "\xf5"}) {
    EXPECT_EQ(p.Feed(start + "x", 90'000), std::vector<Key>{Key::Char('x')}) << Shown(start);
    EXPECT_TRUE(p.Feed(start, 90'000).empty());
    EXPECT_FALSE(p.Pending()) << Shown(start);
  }
}

TEST(InputParser, GarbageNeverBlocksForLong) {
  std::mt19937 rng(99);
  for (int run = 0; run < 200; ++run) {
    InputParser p;
    std::string bytes(static_cast<std::size_t>(rng() % 200), '\0');
    for (char& c : bytes) c = static_cast<char>(rng() % 4 == 0 ? 0x1b : rng());
    p.Feed(bytes, 0);
    p.Expire(InputParser::kEscapeTimeoutUs);
    // Whatever was left is settled by one more timeout.
    p.Expire(2 * InputParser::kEscapeTimeoutUs);
    p.Expire(3 * InputParser::kEscapeTimeoutUs);
    EXPECT_FALSE(p.Pending()) << run;
  }
}

TerminalReply Palette(int index, std::string colour, int r, int g, int b) {
  TerminalReply reply;
  reply.kind = TerminalReply::Kind::kPaletteColour;
  reply.index = index;
  reply.colour = std::move(colour);
  reply.red = static_cast<std::uint8_t>(r);
  reply.green = static_cast<std::uint8_t>(g);
  reply.blue = static_cast<std::uint8_t>(b);
  return reply;
}

TerminalReply Dynamic(int index, std::string colour, int r, int g, int b) {
  TerminalReply reply = Palette(index, std::move(colour), r, g, b);
  reply.kind = TerminalReply::Kind::kDynamicColour;
  return reply;
}

TerminalReply Attributes() {
  TerminalReply reply;
  reply.kind = TerminalReply::Kind::kDeviceAttributes;
  return reply;
}

TerminalReply Cursor(int row, int column) {
  TerminalReply reply;
  reply.kind = TerminalReply::Kind::kCursorPosition;
  reply.row = row;
  reply.column = column;
  return reply;
}

struct Read {
  std::vector<Key> keys;
  std::vector<TerminalReply> replies;
};

// Feeds the pieces one after another at time 0, settles what is left a second later, and takes
// the replies.
Read FeedPieces(const std::vector<std::string_view>& pieces) {
  InputParser p;
  Read read;
  for (const std::string_view piece : pieces) {
    for (const Key& k : p.Feed(piece, 0)) read.keys.push_back(k);
  }
  for (const Key& k : p.Expire(1'000'000)) read.keys.push_back(k);
  EXPECT_FALSE(p.Pending());
  read.replies = p.TakeReplies();
  EXPECT_TRUE(p.TakeReplies().empty());
  return read;
}

// Each case is read whole, split into two reads at every byte, and one byte a read: all give
// the same keys and replies.
TEST(InputParser, AnswersAreNeverKeysAndTheirRepliesAreRead) {
  const auto a = Key::Char('a');
  const auto b = Key::Char('b');
  const std::string grey = "\x1b]4;8;rgb:8080/8080/8080";
  const std::string red = "rgb:aaaa/0000/0000";
  struct Case {
    std::string bytes;
    std::vector<Key> keys;
    std::vector<TerminalReply> replies;
  };
  const std::vector<Case> table = {
      // Every kind of control string, ended by BEL and by ST, between two keys.
      {"a\x1b]4;1;" + red +
           "\x07"
           "b",
       {a, b},
       {Palette(1, red, 170, 0, 0)}},
      {"a\x1b]4;1;" + red + "\x1b\\b", {a, b}, {Palette(1, red, 170, 0, 0)}},
      {"a\x1bP1$r0m\x07"
       "b",
       {a, b},
       {}},
      {"a\x1bP>|xterm(390)\x1b\\b", {a, b}, {}},
      {"a\x1b_Gi=31;OK\x07"
       "b",
       {a, b},
       {}},
      {"a\x1b_Gi=31;OK\x1b\\b", {a, b}, {}},
      {"a\x1b^private\x07"
       "b",
       {a, b},
       {}},
      {"a\x1b^private\x1b\\b", {a, b}, {}},
      {"a\x1bX+start of string\x07"
       "b",
       {a, b},
       {}},
      {"a\x1bX+start of string\x1b\\b", {a, b}, {}},
      {"a\x1b]0;a title \xc3\xa9\x07"
       "b",
       {a, b},
       {}},
      {"a\x1b]\x1b\\b", {a, b}, {}},
      // The colours: several pairs in one OSC 4, OSC 10 and 11, 1 to 4 digits a channel,
      // written back in lower case.
      {"\x1b]4;0;rgb:0000/0000/0000;255;rgb:ffff/ffff/ffff\x1b\\",
       {},
       {Palette(0, "rgb:0000/0000/0000", 0, 0, 0),
        Palette(255, "rgb:ffff/ffff/ffff", 255, 255, 255)}},
      {grey + "\x07", {}, {Palette(8, "rgb:8080/8080/8080", 128, 128, 128)}},
      {"\x1b]10;rgb:f/80/abc\x07", {}, {Dynamic(10, "rgb:f/80/abc", 255, 128, 171)}},
      {"\x1b]11;RGB:1E1E/1e1E/2A2A\x1b\\", {}, {Dynamic(11, "rgb:1e1e/1e1e/2a2a", 30, 30, 42)}},
      {"\x1b]10;rgb:ff/ff/ff;rgb:0/0/0;rgb:1/1/1\x07",
       {},
       {Dynamic(10, "rgb:ff/ff/ff", 255, 255, 255), Dynamic(11, "rgb:0/0/0", 0, 0, 0)}},
      // Malformed colours and entries are dropped, the well-formed ones beside them kept.
      {"\x1b]4;1;rgb:aaaaa/0/0;2;rgb:aa/bb;3;rgb:gg/00/00;4;#ff0000;5;rgba:1/2/3/4;6;?\x07",
       {},
       {}},
      {"\x1b]4;256;" + red + ";-1;" + red + ";;" + red + ";1;rgb:aa/bb/cc x;7\x07", {}, {}},
      {"\x1b]4;1;rgb:aa/b\x01/cc;2;" + red + ";9\x07", {}, {Palette(2, red, 170, 0, 0)}},
      {"\x1b]12;" + red + "\x07\x1b]104;1;" + red + "\x07\x1b]4\x07", {}, {}},
      // An ESC ends a string and begins what follows (rxvt ends its answers so); CAN and SUB
      // abandon one.
      {"\x1b]4;1;" + red + "\x1b[A", {kUp}, {Palette(1, red, 170, 0, 0)}},
      {"\x1b]4;1;" + red + "\x1b", {}, {Palette(1, red, 170, 0, 0)}},
      {"\x1b]4;1;" + red +
           "\x1b"
           "1",
       {Key::Char('1')},
       {Palette(1, red, 170, 0, 0)}},
      {"\x1bP1$r0m\x1bx", {Alt('x')}, {}},
      {"\x1b]4;1;" + red + "\x1b\x1b]4;2;" + red + "\x07",
       {},
       {Palette(1, red, 170, 0, 0), Palette(2, red, 170, 0, 0)}},
      {"\x1b]4;1;" + red +
           "\x18"
           "a",
       {a},
       {}},
      {"\x1b_xy\x1a"
       "a",
       {a},
       {}},
      // CSI answers: DA1 (long ones too), DA2, the cursor position, DECRPM, DSR answers.
      {"a\x1b[?62;22cb", {a, b}, {Attributes()}},
      {"\x1b[?64;1;2;6;9;15;16;17;18;21;22;28;29c", {}, {Attributes()}},
      {"\x1b[>41;390;0c\x1b[>1;10;0c", {}, {}},
      {"a\x1b[24;80Rb", {a, b}, {Cursor(24, 80)}},
      {"\x1b[1;1R\x1b[1;17R\x1b[2;5R", {}, {Cursor(1, 1), Cursor(1, 17), Cursor(2, 5)}},
      {"\x1b[?1;5R\x1b[?3;7;1R", {}, {Cursor(1, 5), Cursor(3, 7)}},
      {"\x1b[0;0R\x1b[5;R\x1b[5R", {}, {}},
      {"\x1b[?2026;2$y\x1b[4;1$y\x1b[?997;1n\x1b[0n\x1b[=1;2c\x1b[2 q", {}, {}},
      {"\x1b[?1;2;3",
       {kEscape, Key::Char('['), Key::Char('?'), Key::Char('1'), Key::Char(';'), Key::Char('2'),
        Key::Char(';'), Key::Char('3')},
       {}},
      // A CSI too long to be a key is skipped to its end, whatever it holds.
      {"a\x1b[" + std::string(300, '1') + ";5Ab", {a, b}, {}},
      {"a\x1b[" + std::string(300, ';') + "\x01", {a, Ctrl('a')}, {}},
      // F3 with and without modifiers, and Alt+Shift+P and X, are still keys.
      {"\x1b[R\x1b[1;2R\x1b[1;5R\x1b[1;16R\x1bOR",
       {Function(3), Function(3), Function(3), Function(3), Function(3)},
       {}},
      {"\x1bP", {Alt('p')}, {}},
      {"\x1bX", {Alt('x')}, {}},
      {"\x1bPa\x1bXX", {Alt('p'), a, Alt('x'), Key::Char('X')}, {}},
      {"\x1bP\x01\x1bP\x1b", {Alt('p'), Ctrl('a'), Alt('p'), kEscape}, {}},
      {"\x1b\\", {kEscape, Key::Char('\\')}, {}},
  };
  for (const auto& c : table) {
    const std::string_view bytes = c.bytes;
    std::vector<std::vector<std::string_view>> feeds = {{bytes}};
    for (std::size_t k = 1; k < bytes.size(); ++k)
      feeds.push_back({bytes.substr(0, k), bytes.substr(k)});
    std::vector<std::string_view> bytewise;
    for (std::size_t k = 0; k < bytes.size(); ++k) bytewise.push_back(bytes.substr(k, 1));
    feeds.push_back(bytewise);
    for (std::size_t f = 0; f < feeds.size(); ++f) {
      const Read read = FeedPieces(feeds[f]);
      EXPECT_EQ(read.keys, c.keys) << Shown(bytes) << ", read " << f;
      EXPECT_EQ(read.replies, c.replies) << Shown(bytes) << ", read " << f;
      if (HasFailure()) return;  // one failing case, not hundreds of its splits
    }
  }
}

// Nothing of a string waits for the timeout; an ESC that ends one waits like any other.
TEST(InputParser, AStringWaitsForItsEndHoweverLong) {
  InputParser p;
  EXPECT_TRUE(p.Feed("x\x1b]4;1;rgb:aaaa/", 1'000) == std::vector<Key>{Key::Char('x')});
  EXPECT_FALSE(p.Pending());
  EXPECT_EQ(p.ExpiresAt(), std::nullopt);
  EXPECT_TRUE(p.Expire(10'000'000).empty());
  EXPECT_TRUE(p.Feed("0000/0000", 20'000'000).empty());
  EXPECT_TRUE(p.Expire(30'000'000).empty());
  // The ESC that ends it: the reply at once, and never Escape, even once 25 ms pass with nothing
  // after it (rxvt-unicode ends its answers so).
  EXPECT_TRUE(p.Feed("\x1b", 40'000'000).empty());
  EXPECT_EQ(p.TakeReplies(),
            std::vector<TerminalReply>{Palette(1, "rgb:aaaa/0000/0000", 170, 0, 0)});
  EXPECT_TRUE(p.Pending());
  EXPECT_EQ(p.ExpiresAt(), 40'025'000);
  EXPECT_TRUE(p.Expire(40'024'999).empty());
  EXPECT_TRUE(p.Expire(40'025'000).empty());
  EXPECT_FALSE(p.Pending());
  // Its `\` within the 25 ms makes it the ST: nothing more.
  EXPECT_TRUE(p.Feed("\x1b]11;rgb:0/0/0\x1b", 50'000'000).empty());
  EXPECT_TRUE(p.Feed("\\", 50'010'000).empty());
  EXPECT_FALSE(p.Pending());
  EXPECT_EQ(p.TakeReplies().size(), 1u);
  // ESC P waits for the byte after it; a DCS that follows in time is no key.
  EXPECT_TRUE(p.Feed("\x1bP", 60'000'000).empty());
  EXPECT_EQ(p.ExpiresAt(), 60'025'000);
  EXPECT_TRUE(p.Feed("1+r544e=787465726d\x1b\\", 60'001'000).empty());
  EXPECT_FALSE(p.Pending());
  EXPECT_EQ(p.Feed("\x1bP", 70'000'000), std::vector<Key>{});
  EXPECT_EQ(p.Expire(70'025'000), std::vector<Key>{Alt('p')});
}

// A huge answer, read 4 KB at a time over a long while, gives nothing and is held in a bounded
// few bytes; the keys after it arrive.
TEST(InputParser, AHugeStringIsSkippedInBoundedMemory) {
  for (const std::string_view start : {"\x1b]4;1;rgb:", "\x1bP1$r", "\x1b_G"}) {
    InputParser p;
    const std::string chunk(4096, 'a');
    EXPECT_TRUE(p.Feed(start, 0).empty());
    std::int64_t now = 0;
    for (int k = 0; k < 1024; ++k) {
      now += 1'000'000;
      EXPECT_TRUE(p.Feed(chunk, now).empty());
      EXPECT_TRUE(p.Expire(now).empty());
      EXPECT_FALSE(p.Pending());
      EXPECT_LE(p.BytesHeld(), InputParser::kLongestKeptString + InputParser::kLongestCsi);
    }
    EXPECT_EQ(p.Feed("a/0/0\x07z", now), std::vector<Key>{Key::Char('z')}) << Shown(start);
    EXPECT_TRUE(p.TakeReplies().empty());
  }
}

TEST(InputParser, RepliesAreKeptUpToABound) {
  InputParser p;
  std::string answers;
  for (int k = 0; k < 600; ++k) answers += "\x1b]4;" + std::to_string(k % 256) + ";rgb:1/2/3\x07";
  p.Feed(answers, 0);
  const std::vector<TerminalReply> replies = p.TakeReplies();
  ASSERT_EQ(replies.size(), InputParser::kMostReplies);
  EXPECT_EQ(replies[300].index, 300 % 256);
  p.Feed("\x1b[3;4R", 0);
  EXPECT_EQ(p.TakeReplies(), std::vector<TerminalReply>{Cursor(3, 4)});
}

}  // namespace
}  // namespace kestrel

namespace kestrel {
namespace {

MouseReport Report(MouseAction action, MouseButton button, int row, int column,
                   std::uint8_t modifiers = 0) {
  return {action, button, row, column, modifiers};
}

TEST(InputParserMouse, ReportsInBothEncodingsAndWhatTheyAre) {
  using A = MouseAction;
  using B = MouseButton;
  // The older encoding: each byte its value plus 32.
  const auto older = [](int b, int column, int row) {
    return std::string("\x1b[M") + static_cast<char>(b + 32) + static_cast<char>(column + 32) +
           static_cast<char>(row + 32);
  };
  const std::vector<std::pair<std::string, std::vector<MouseReport>>> table = {
      // SGR: press M, release m, 1-based column then row.
      {"\x1b[<0;10;5M", {Report(A::kPress, B::kLeft, 5, 10)}},
      {"\x1b[<0;10;5m", {Report(A::kRelease, B::kLeft, 5, 10)}},
      {"\x1b[<1;1;1M", {Report(A::kPress, B::kMiddle, 1, 1)}},
      {"\x1b[<2;84;27M", {Report(A::kPress, B::kRight, 27, 84)}},
      {"\x1b[<2;300;400m", {Report(A::kRelease, B::kRight, 400, 300)}},  // past 223
      {"\x1b[<32;11;6M", {Report(A::kMove, B::kLeft, 6, 11)}},           // a drag
      {"\x1b[<35;12;7M", {Report(A::kMove, B::kLeft, 7, 12)}},           // a motion
      {"\x1b[<64;3;4M", {Report(A::kWheelUp, B::kLeft, 4, 3)}},
      {"\x1b[<65;3;4M", {Report(A::kWheelDown, B::kLeft, 4, 3)}},
      {"\x1b[<4;2;2M", {Report(A::kPress, B::kLeft, 2, 2, kMouseShift)}},
      {"\x1b[<8;2;2M", {Report(A::kPress, B::kLeft, 2, 2, kMouseAlt)}},
      {"\x1b[<16;2;2M", {Report(A::kPress, B::kLeft, 2, 2, kMouseCtrl)}},
      {"\x1b[<30;2;2m",
       {Report(A::kRelease, B::kRight, 2, 2, kMouseShift | kMouseAlt | kMouseCtrl)}},
      // The older encoding; its release names no button: the last pressed.
      {older(0, 10, 5), {Report(A::kPress, B::kLeft, 5, 10)}},
      {older(2, 1, 1) + older(3, 1, 1),
       {Report(A::kPress, B::kRight, 1, 1), Report(A::kRelease, B::kRight, 1, 1)}},
      {older(1, 223, 223), {Report(A::kPress, B::kMiddle, 223, 223)}},
      {older(32, 5, 6), {Report(A::kMove, B::kLeft, 6, 5)}},
      {older(35, 5, 6), {Report(A::kMove, B::kLeft, 6, 5)}},
      {older(64, 5, 6), {Report(A::kWheelUp, B::kLeft, 6, 5)}},
      {older(65 + 16, 5, 6), {Report(A::kWheelDown, B::kLeft, 6, 5, kMouseCtrl)}},
      // Dropped: out of range, the horizontal wheel, other buttons, broken reports.
      {"\x1b[<0;0;5M", {}},
      {"\x1b[<0;5;0M", {}},
      {"\x1b[<66;5;5M", {}},
      {"\x1b[<128;5;5M", {}},
      {"\x1b[<0;5M", {}},
      {"\x1b[<0;5;5;5M", {}},
      {"\x1b[<0;5;5X", {}},
      {"\x1b[<;5;5M", {}},
      {older(0, -32, 5), {}},  // a byte 0: a column past what the encoding holds
      {older(0, 0, 5), {}},
  };
  for (const auto& [bytes, want] : table) {
    // In one read, and a byte at a time: the same reports, and never a key.
    InputParser whole;
    EXPECT_TRUE(whole.Feed(bytes, 0).empty()) << Shown(bytes);
    EXPECT_TRUE(whole.Expire(1'000'000).empty()) << Shown(bytes);
    EXPECT_EQ(whole.TakeMouse(), want) << Shown(bytes);
    InputParser split;
    for (const char c : bytes) EXPECT_TRUE(split.Feed(std::string_view(&c, 1), 0).empty());
    EXPECT_TRUE(split.Expire(1'000'000).empty()) << Shown(bytes);
    EXPECT_EQ(split.TakeMouse(), want) << Shown(bytes);
    EXPECT_FALSE(split.Pending());
  }
}

TEST(InputParserMouse, ReportsAmongKeysAndAnUnfinishedOneDropped) {
  InputParser p;
  const std::vector<Key> got = p.Feed("a\x1b[<0;2;3Mb\x1b[M !!c", 0);
  EXPECT_EQ(got, (std::vector<Key>{Key::Char('a'), Key::Char('b'), Key::Char('c')}));
  EXPECT_EQ(p.TakeMouse().size(), 2u);
  // The older encoding's three bytes cut off: dropped whole when its time is up, and what
  // follows is read as keys again.
  EXPECT_TRUE(p.Feed("\x1b[M ", 0).empty());
  EXPECT_TRUE(p.Pending());
  EXPECT_TRUE(p.Expire(InputParser::kEscapeTimeoutUs).empty());
  EXPECT_FALSE(p.Pending());
  EXPECT_TRUE(p.TakeMouse().empty());
  EXPECT_EQ(p.Feed("x", 1'000'000), (std::vector<Key>{Key::Char('x')}));
  // CSI M with its bytes still to come is no key: F-keys and Home are not held up by it.
  EXPECT_EQ(Parse("\x1b[1~"), (std::vector<Key>{keys::kHome}));
}

TEST(InputParserMouse, ReportsAreKeptUpToABound) {
  InputParser p;
  std::string many;
  for (std::size_t i = 0; i < InputParser::kMostReplies + 10; ++i) many += "\x1b[<35;1;1M";
  p.Feed(many, 0);
  EXPECT_EQ(p.TakeMouse().size(), InputParser::kMostReplies);
  EXPECT_TRUE(p.TakeMouse().empty());
}

}  // namespace
}  // namespace kestrel
