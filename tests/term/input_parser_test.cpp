// The terminal input parser: byte strings and the keys they give, byte strings with the times
// they come at (the Escape timeout, reports and answers that come slowly, answers owed), the
// terminal's answers (control strings and CSI replies) that are never keys and the replies read
// from them, mouse reports in every encoding, one ordered stream of all of them, and garbage
// that must neither crash nor block.
#include "kestrel/term/input_parser.h"

#include <gtest/gtest.h>

#include <ostream>
#include <random>
#include <variant>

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

void PrintTo(const InputEvent& e, std::ostream* os) {
  if (const Key* k = std::get_if<Key>(&e)) {
    *os << "key {" << int{k->ch} << ", " << int{k->scan} << "}";
  } else if (const MouseReport* m = std::get_if<MouseReport>(&e)) {
    *os << "mouse ";
    PrintTo(*m, os);
  } else {
    *os << "reply ";
    PrintTo(std::get<TerminalReply>(e), os);
  }
}

namespace {

using namespace keys;

// Settles everything that waits: past the longest time anything waits for.
constexpr std::int64_t kLater = 10 * InputParser::kReportTimeoutUs;

// The events of one kind among events, in order.
template <typename T>
std::vector<T> Only(const std::vector<InputEvent>& events) {
  std::vector<T> out;
  for (const InputEvent& e : events) {
    if (const T* t = std::get_if<T>(&e)) out.push_back(*t);
  }
  return out;
}

void Append(std::vector<InputEvent>& to, std::vector<InputEvent> more) {
  to.insert(to.end(), more.begin(), more.end());
}

// Feeds the bytes at time 0 and settles everything left later.
std::vector<Key> Parse(std::string_view bytes) {
  InputParser p;
  std::vector<InputEvent> events = p.Feed(bytes, 0);
  Append(events, p.Expire(kLater));
  EXPECT_FALSE(p.Pending());
  return Only<Key>(events);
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
      // GNU screen holds a lone ESC back while mouse reports are on, and sends it with the next
      // key: an ESC followed by an ESC is Escape.
      {"\x1b\x1b[B", {kEscape, kDown}},
      {"\x1b\x1bOA", {kEscape, kUp}},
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
  EXPECT_EQ(Only<Key>(p.Expire(26'000)), std::vector<Key>{kEscape});
  // Split across reads within the 25 ms, a sequence still makes one key.
  EXPECT_TRUE(p.Feed("\x1b[", 50'000).empty());
  EXPECT_TRUE(p.Expire(60'000).empty());
  EXPECT_EQ(Only<Key>(p.Feed("B", 70'000)), std::vector<Key>{kDown});
  EXPECT_FALSE(p.Pending());
  // A read that ends one sequence and starts the next: the new one's 25 ms run from that read,
  // not from when the first began, so an arrow split across the next two reads is an arrow.
  EXPECT_TRUE(p.Feed("\x1b[", 100'000).empty());
  EXPECT_EQ(Only<Key>(p.Feed("B\x1b", 120'000)), std::vector<Key>{kDown});
  EXPECT_TRUE(p.Expire(126'000).empty());
  EXPECT_EQ(p.ExpiresAt(), 145'000);
  EXPECT_EQ(Only<Key>(p.Feed("[A", 130'000)), std::vector<Key>{kUp});
  EXPECT_FALSE(p.Pending());
  // UTF-8 split across reads.
  EXPECT_TRUE(p.Feed("\xc3", 80'000).empty());
  EXPECT_EQ(Only<Key>(p.Feed("\xa9", 81'000)), std::vector<Key>{Key::Char(0x82)});
  // A start that no byte can complete (overlong, a surrogate, past U+10FFFF) waits for nothing:
  // dropped at once, and what follows read afresh.
  for (const std::string start : {"\xe0\x80", "\xed\xa0", "\xf4\x90", "\xc0", "\xf5"}) {
    EXPECT_EQ(Only<Key>(p.Feed(start + "x", 90'000)), std::vector<Key>{Key::Char('x')})
        << Shown(start);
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
    p.Expire(InputParser::kReportTimeoutUs);
    // Whatever was left is settled by one more timeout.
    p.Expire(2 * InputParser::kReportTimeoutUs);
    p.Expire(3 * InputParser::kReportTimeoutUs);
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

TerminalReply Status() {
  TerminalReply reply;
  reply.kind = TerminalReply::Kind::kDeviceStatus;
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
  std::vector<InputEvent> events;
  for (const std::string_view piece : pieces) Append(events, p.Feed(piece, 0));
  Append(events, p.Expire(kLater));
  EXPECT_FALSE(p.Pending());
  return {Only<Key>(events), Only<TerminalReply>(events)};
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
      {"\x1b[?2026;2$y\x1b[4;1$y\x1b[?997;1n\x1b[0n\x1b[=1;2c\x1b[2 q", {}, {Status()}},
      // An answer cut off and settled by time is dropped whole, never keys.
      {"\x1b[?1;2;3", {}, {}},
      {"\x1b[>0;1", {}, {}},
      {"\x1b[2;3;4", {}, {}},
      {"\x1b[?2026;2$", {}, {}},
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
  EXPECT_EQ(Only<Key>(p.Feed("x\x1b]4;1;rgb:aaaa/", 1'000)), std::vector<Key>{Key::Char('x')});
  EXPECT_FALSE(p.Pending());
  EXPECT_EQ(p.ExpiresAt(), std::nullopt);
  EXPECT_TRUE(p.Expire(10'000'000).empty());
  EXPECT_TRUE(p.Feed("0000/0000", 20'000'000).empty());
  EXPECT_TRUE(p.Expire(30'000'000).empty());
  // The ESC that ends it: the reply at once, and never Escape, even once 25 ms pass with nothing
  // after it (rxvt-unicode ends its answers so).
  EXPECT_EQ(p.Feed("\x1b", 40'000'000),
            std::vector<InputEvent>{Palette(1, "rgb:aaaa/0000/0000", 170, 0, 0)});
  EXPECT_TRUE(p.Pending());
  EXPECT_EQ(p.ExpiresAt(), 40'025'000);
  EXPECT_TRUE(p.Expire(40'024'999).empty());
  EXPECT_TRUE(p.Expire(40'025'000).empty());
  EXPECT_FALSE(p.Pending());
  // Its `\` within the 25 ms makes it the ST: nothing more.
  EXPECT_EQ(p.Feed("\x1b]11;rgb:0/0/0\x1b", 50'000'000).size(), 1u);
  EXPECT_TRUE(p.Feed("\\", 50'010'000).empty());
  EXPECT_FALSE(p.Pending());
  // ESC P waits for the byte after it; a DCS that follows in time is no key.
  EXPECT_TRUE(p.Feed("\x1bP", 60'000'000).empty());
  EXPECT_EQ(p.ExpiresAt(), 60'025'000);
  EXPECT_TRUE(p.Feed("1+r544e=787465726d\x1b\\", 60'001'000).empty());
  EXPECT_FALSE(p.Pending());
  EXPECT_TRUE(p.Feed("\x1bP", 70'000'000).empty());
  EXPECT_EQ(Only<Key>(p.Expire(70'025'000)), std::vector<Key>{Alt('p')});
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
    EXPECT_EQ(p.Feed("a/0/0\x07z", now), std::vector<InputEvent>{Key::Char('z')}) << Shown(start);
  }
}

MouseReport Report(MouseAction action, MouseButton button, int row, int column,
                   std::uint8_t modifiers = 0) {
  return {action, button, row, column, modifiers};
}

// Keys, reports and answers come out as one stream in the order they came, however many: a
// flood of 600 motions and a click in one read keeps every one of them.
TEST(InputParser, KeysReportsAndAnswersComeOutInTheOrderTheyCame) {
  using A = MouseAction;
  using B = MouseButton;
  InputParser p;
  const std::string red = "rgb:aaaa/0000/0000";
  EXPECT_EQ(
      p.Feed("a\x1b[<0;3;4Mb\x1b]4;1;" + red + "\x07\x1b[A\x1b[<0;3;4mc\x1b[?62c", 0),
      (std::vector<InputEvent>{Key::Char('a'), Report(A::kPress, B::kLeft, 4, 3), Key::Char('b'),
                               Palette(1, red, 170, 0, 0), kUp, Report(A::kRelease, B::kLeft, 4, 3),
                               Key::Char('c'), Attributes()}));
  std::string flood;
  for (int k = 0; k < 600; ++k) flood += "\x1b[<35;" + std::to_string(1 + k % 80) + ";2M";
  flood += "\x1b[<0;9;9M\x1b[<0;9;9m";
  const std::vector<MouseReport> got = Only<MouseReport>(p.Feed(flood, 0));
  ASSERT_EQ(got.size(), 602u);
  EXPECT_EQ(got[599], Report(A::kMove, B::kLeft, 2, 40));
  EXPECT_EQ(got[600], Report(A::kPress, B::kLeft, 9, 9));
  EXPECT_EQ(got[601], Report(A::kRelease, B::kLeft, 9, 9));
}

// Bytes and the times they come at, and what they give. Each step feeds its bytes at its time
// and then settles what is due then (as the live terminal does after a look finds nothing
// more); what is left is settled at the end.
struct Timed {
  std::int64_t at_us;
  std::string bytes;
};
struct TimedCase {
  const char* name;
  std::vector<Timed> steps;
  std::vector<InputEvent> want;
  std::optional<std::int64_t> owed_until = std::nullopt;  // a DA1 owed from time 0 until then
};

std::vector<InputEvent> FeedTimed(const TimedCase& c) {
  InputParser p;
  if (c.owed_until) p.AwaitAnswer(TerminalReply::Kind::kDeviceAttributes, *c.owed_until);
  std::vector<InputEvent> events;
  std::int64_t last = 0;
  for (const Timed& step : c.steps) {
    if (!step.bytes.empty()) Append(events, p.Feed(step.bytes, step.at_us));
    Append(events, p.Expire(step.at_us));
    last = step.at_us;
  }
  Append(events, p.Expire(last + kLater));
  EXPECT_FALSE(p.Pending()) << c.name;
  return events;
}

TEST(InputParser, BytesWithTheTimesTheyComeAt) {
  using A = MouseAction;
  using B = MouseButton;
  constexpr std::int64_t kMs = 1'000;
  constexpr std::int64_t kReport = InputParser::kReportTimeoutUs;
  const auto x = Key::Char('x');
  const std::string red = "rgb:aaaa/0000/0000";
  const std::vector<TimedCase> table = {
      // A lone ESC: Escape once its 25 ms pass with nothing after it.
      {"a lone ESC", {{0, "\x1b"}, {24 * kMs, ""}, {25 * kMs, ""}, {30 * kMs, "x"}}, {kEscape, x}},
      {"ESC and a letter in time", {{0, "\x1b"}, {20 * kMs, "x"}}, {Alt('x')}},
      // GNU screen sends a held ESC with the next key, however late.
      {"GNU screen's ESC held back, sent with the next arrow",
       {{3'000 * kMs, "\x1b\x1b[B"}},
       {kEscape, kDown}},
      // Mouse reports with a pause inside: reports, never keys.
      {"an SGR report, 60 ms between its halves",
       {{0, "\x1b[<0;42"}, {25 * kMs, ""}, {60 * kMs, ";11M"}},
       {Report(A::kPress, B::kLeft, 11, 42)}},
      {"an SGR report paused after its <",
       {{0, "\x1b[<"}, {900 * kMs, "0;42;11M"}},
       {Report(A::kPress, B::kLeft, 11, 42)}},
      {"an older report, 60 ms after its first value",
       {{0, "\x1b[M "}, {60 * kMs, "J+"}},
       {Report(A::kPress, B::kLeft, 11, 42)}},
      {"a UTF-8 report cut inside its column",
       {{0, "\x1b[M \xc2"}, {60 * kMs, "\x80+"}},
       {Report(A::kPress, B::kLeft, 11, 96)}},
      {"an urxvt report, 60 ms between its halves",
       {{0, "\x1b[32;42"}, {60 * kMs, ";11M"}},
       {Report(A::kPress, B::kLeft, 11, 42)}},
      // A report that does not finish in its time is dropped whole; its rest, when it comes, is
      // skipped, and what comes after it read again.
      {"an SGR report whose rest comes late",
       {{0, "\x1b[<0;42"},
        {kReport - 1, ""},
        {kReport, ""},
        {kReport + 500 * kMs, ";11M"},
        {kReport + 600 * kMs, "x"}},
       {x}},
      {"an older report whose rest comes late",
       {{0, "\x1b[M "}, {kReport, ""}, {kReport + 500 * kMs, "J+"}, {kReport + 600 * kMs, "x"}},
       {x}},
      {"a UTF-8 report whose rest comes late",
       {{0, "\x1b[M \xc2"},
        {kReport, ""},
        {kReport + 500 * kMs, "\x80+"},
        {kReport + 600 * kMs, "x"}},
       {x}},
      {"an urxvt report whose rest comes late",
       {{0, "\x1b[32;42;1"},
        {kReport, ""},
        {kReport + 500 * kMs, "1M"},
        {kReport + 600 * kMs, "x"}},
       {x}},
      {"a key after a report cut off", {{0, "\x1b[<0;42"}, {kReport, ""}, {kReport, "x"}}, {x}},
      {"the rest far too late is read again",
       {{0, "\x1b[<0;42"}, {kReport, ""}, {3 * kReport, ";11M"}},
       {Key::Char(';'), Key::Char('1'), Key::Char('1'), Key::Char('M')}},
      // An answer cut off, nothing owed: dropped whole, its rest skipped.
      {"the attributes cut off",
       {{0, "\x1b[?6"}, {kReport, ""}, {kReport + 100 * kMs, "2;22c"}},
       {}},
      // An answer owed: what waits waits for it, however slowly it comes.
      {"the palette answer two seconds late, a byte at a time",
       {{0, "\x1b"},
        {2'000 * kMs, "]4;1;" + red + "\x1b\\"},
        {2'100 * kMs, "\x1b"},
        {2'500 * kMs, "["},
        {2'900 * kMs, "?62c"}},
       {Palette(1, red, 170, 0, 0), Attributes()},
       5'000 * kMs},
      {"an Escape typed while the answer is owed, then a key",
       {{0, "\x1b"}, {100 * kMs, "x"}, {200 * kMs, "\x1b[?62c"}},
       {kEscape, x, Attributes()},
       5'000 * kMs},
      {"an Escape typed before the late answer",
       {{0, "\x1b"}, {900 * kMs, "\x1b[?62c"}},
       {kEscape, Attributes()},
       5'000 * kMs},
      {"an Escape when the owed time ends",
       {{0, "\x1b"}, {4'999 * kMs, ""}, {5'000 * kMs, ""}, {5'100 * kMs, "x"}},
       {kEscape, x},
       5'000 * kMs},
      {"an Escape after the answer came",
       {{0, "\x1b[?62c"}, {10 * kMs, "\x1b"}, {34 * kMs, ""}, {35 * kMs, ""}, {40 * kMs, "x"}},
       {Attributes(), kEscape, x},
       5'000 * kMs},
      {"Alt and a letter while the answer is owed", {{0, "\x1bx"}}, {Alt('x')}, 5'000 * kMs},
  };
  for (const TimedCase& c : table) EXPECT_EQ(FeedTimed(c), c.want) << c.name;
}

}  // namespace
}  // namespace kestrel

namespace kestrel {
namespace {

TEST(InputParserMouse, ReportsInEveryEncodingAndWhatTheyAre) {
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
      // The older encoding past column 95: a byte of 80h or more; a lead byte C2h..DFh and one
      // of 80h..BFh are the UTF-8 form of one value (any column of 96 or more).
      {older(0, 100, 5), {Report(A::kPress, B::kLeft, 5, 100)}},
      {older(0, 223, 200), {Report(A::kPress, B::kLeft, 200, 223)}},
      {"\x1b[M \xc2\x80%", {Report(A::kPress, B::kLeft, 5, 96)}},
      {"\x1b[M#\xc3\xbf\xc2\x84", {Report(A::kRelease, B::kLeft, 100, 223)}},
      {"\x1b[M \xdf\xbf!", {Report(A::kPress, B::kLeft, 1, 2015)}},
      // urxvt's: b plus 32, then the column and the row in decimal.
      {"\x1b[32;10;5M", {Report(A::kPress, B::kLeft, 5, 10)}},
      {"\x1b[34;300;400M\x1b[35;300;400M",
       {Report(A::kPress, B::kRight, 400, 300), Report(A::kRelease, B::kRight, 400, 300)}},
      {"\x1b[67;5;6M", {Report(A::kMove, B::kLeft, 6, 5)}},
      {"\x1b[96;5;6M", {Report(A::kWheelUp, B::kLeft, 6, 5)}},
      {"\x1b[32;10M\x1b[32;0;5M\x1b[31;1;1M", {}},
  };
  for (const auto& [bytes, want] : table) {
    // In one read, and a byte at a time: the same reports, and never a key.
    InputParser whole;
    std::vector<InputEvent> events = whole.Feed(bytes, 0);
    Append(events, whole.Expire(kLater));
    EXPECT_TRUE(Only<Key>(events).empty()) << Shown(bytes);
    EXPECT_EQ(Only<MouseReport>(events), want) << Shown(bytes);
    InputParser split;
    events.clear();
    for (const char c : bytes) Append(events, split.Feed(std::string_view(&c, 1), 0));
    Append(events, split.Expire(kLater));
    EXPECT_TRUE(Only<Key>(events).empty()) << Shown(bytes);
    EXPECT_EQ(Only<MouseReport>(events), want) << Shown(bytes);
    EXPECT_FALSE(split.Pending());
  }
}

TEST(InputParserMouse, ReportsAmongKeysAndAnUnfinishedOneDropped) {
  InputParser p;
  const std::vector<InputEvent> got = p.Feed("a\x1b[<0;2;3Mb\x1b[M !!c", 0);
  EXPECT_EQ(Only<Key>(got), (std::vector<Key>{Key::Char('a'), Key::Char('b'), Key::Char('c')}));
  EXPECT_EQ(Only<MouseReport>(got).size(), 2u);
  // The older encoding's three bytes cut off: it waits as a report does, is dropped whole when
  // its time is up, and what follows later is read as keys again.
  EXPECT_TRUE(p.Feed("\x1b[M ", 0).empty());
  EXPECT_TRUE(p.Pending());
  EXPECT_TRUE(p.Expire(InputParser::kEscapeTimeoutUs).empty());
  EXPECT_TRUE(p.Pending());
  EXPECT_TRUE(p.Expire(InputParser::kReportTimeoutUs).empty());
  EXPECT_FALSE(p.Pending());
  EXPECT_EQ(p.Feed("x", kLater), std::vector<InputEvent>{Key::Char('x')});
  // CSI M with its bytes still to come is no key: F-keys and Home are not held up by it.
  EXPECT_EQ(Parse("\x1b[1~"), (std::vector<Key>{keys::kHome}));
}

}  // namespace
}  // namespace kestrel
