// The terminal input parser: byte strings and the keys they give, the Escape timeout, and
// garbage that must neither crash nor block.
#include "kestrel/term/input_parser.h"

#include <gtest/gtest.h>

#include <random>

#include "kestrel/pc/keys.h"

namespace kestrel {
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
  for (const auto& [bytes, keys] : table) {
    std::string shown;
    for (unsigned char c : bytes)
      shown += c < 32 || c > 126 ? "\\x" + std::to_string(c) : std::string(1, static_cast<char>(c));
    EXPECT_EQ(Parse(bytes), keys) << shown;
  }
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

}  // namespace
}  // namespace kestrel
