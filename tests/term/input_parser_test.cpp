// The terminal input parser: byte strings and the keys they give, the Escape timeout, and
// garbage that must neither crash nor block.
#include "kestrel/term/input_parser.h"

#include <gtest/gtest.h>

#include <random>

namespace kestrel {
namespace {

constexpr Key E(int scan) {
  return Key::Extended(static_cast<std::uint8_t>(scan));
}
constexpr Key C(int ch) {
  return Key::Char(static_cast<std::uint8_t>(ch));
}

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
      {"\x1b[A", {E(72)}},
      {"\x1b[B", {E(80)}},
      {"\x1b[C", {E(77)}},
      {"\x1b[D", {E(75)}},
      {"\x1bOA", {E(72)}},
      {"\x1bOD", {E(75)}},
      {"\x1b[1;5A", {E(72)}},
      {"\x1b[H", {E(71)}},
      {"\x1b[F", {E(79)}},
      {"\x1bOH", {E(71)}},
      {"\x1bOF", {E(79)}},
      {"\x1b[1~", {E(71)}},
      {"\x1b[7~", {E(71)}},
      {"\x1b[4~", {E(79)}},
      {"\x1b[8~", {E(79)}},
      {"\x1b[5~", {E(73)}},
      {"\x1b[6~", {E(81)}},
      {"\x1b[2~", {E(82)}},
      {"\x1b[3~", {E(83)}},
      {"\x1bOP", {E(59)}},
      {"\x1bOS", {E(62)}},
      {"\x1b[11~", {E(59)}},
      {"\x1b[15~", {E(63)}},
      {"\x1b[17~", {E(64)}},
      {"\x1b[21~", {E(68)}},
      {"\x1b[[A", {E(59)}},
      {"\x1b[[E", {E(63)}},
      {"\r", {C(13)}},
      {"\n", {C(13)}},
      {"\x7f", {C(8)}},
      {"\b", {C(8)}},
      {"\t", {C(9)}},
      {"\x01\x1a", {C(1), C(26)}},
      {"\x1b", {C(27)}},
      {"\x1b\x1b", {C(27), C(27)}},
      {"\x1bx", {E(45)}},
      {"\x1bX", {E(45)}},
      {"\x1bq", {E(16)}},
      {"\x1bO", {E(24)}},
      {"\x1b[", {C(27), C('[')}},
      {"\x1b"
       "1",
       {C(27), C('1')}},
      {"aH+-", {C('a'), C('H'), C('+'), C('-')}},
      {"é", {C(0x82)}},
      {"░╔", {C(0xB0), C(0xC9)}},
      {"€", {}},
      {"\x1b[99~", {}},
      {"\x1b[200~hi\x1b[201~", {C('h'), C('i')}},
      {"\xff\xfe", {}},
      {"\xc3", {}},
      {"\xe2\x95", {}},
      {"\xc3x", {C('x')}},
      {"\x1b[1\x01", {C(1)}},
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
  EXPECT_EQ(p.Expire(26'000), std::vector<Key>{C(27)});
  // Split across reads within the 25 ms, a sequence still makes one key.
  EXPECT_TRUE(p.Feed("\x1b[", 50'000).empty());
  EXPECT_TRUE(p.Expire(60'000).empty());
  EXPECT_EQ(p.Feed("B", 70'000), std::vector<Key>{E(80)});
  EXPECT_FALSE(p.Pending());
  // UTF-8 split across reads.
  EXPECT_TRUE(p.Feed("\xc3", 80'000).empty());
  EXPECT_EQ(p.Feed("\xa9", 81'000), std::vector<Key>{C(0x82)});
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
