// libFuzzer target for the terminal input parser: any bytes, split into reads at any points and
// times, give keys without a crash, hold a bounded few bytes, and nothing stays pending once the
// timeout has passed. Read in the same pieces with no time passing between them, the bytes give
// the same keys, replies and mouse reports as read in one piece.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "kestrel/term/input_parser.h"

namespace {

using kestrel::InputParser;
using kestrel::Key;
using kestrel::TerminalReply;

constexpr std::size_t kMostHeld = InputParser::kLongestKeptString + InputParser::kLongestCsi + 64;

// Settles what waits, as time passes; the keys it gives.
void Settle(InputParser& parser, std::int64_t now, std::vector<Key>& keys) {
  for (int k = 1; k <= 3; ++k) {
    for (const Key& key : parser.Expire(now + k * InputParser::kEscapeTimeoutUs))
      keys.push_back(key);
  }
  if (parser.Pending()) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  InputParser timed;    // each read after the time its chunk says
  InputParser at_once;  // the same reads, all at time 0
  InputParser in_one;   // all the bytes in one read at time 0
  std::vector<Key> keys_at_once;
  std::string all;
  std::int64_t now = 0;
  std::size_t i = 0;
  while (i < size) {
    // The first byte of each chunk sets the chunk's length and the time that passes before it.
    const std::size_t len = 1 + data[i] % 16;
    now += (data[i] >> 4) * 3'000;
    ++i;
    const std::size_t n = len < size - i ? len : size - i;
    const std::string_view chunk(reinterpret_cast<const char*>(data + i), n);
    timed.Feed(chunk, now);
    timed.Expire(now);
    if (timed.BytesHeld() > kMostHeld) std::abort();
    for (const Key& key : at_once.Feed(chunk, 0)) keys_at_once.push_back(key);
    for (const Key& key : at_once.Expire(0)) keys_at_once.push_back(key);
    all.append(chunk);
    i += n;
  }
  std::vector<Key> ignored;
  Settle(timed, now, ignored);
  if (timed.TakeReplies().size() > InputParser::kMostReplies) std::abort();
  if (timed.TakeMouse().size() > InputParser::kMostReplies) std::abort();

  Settle(at_once, 0, keys_at_once);
  std::vector<Key> keys_in_one = in_one.Feed(all, 0);
  Settle(in_one, 0, keys_in_one);
  if (keys_at_once != keys_in_one) std::abort();
  if (at_once.TakeReplies() != in_one.TakeReplies()) std::abort();
  if (at_once.TakeMouse() != in_one.TakeMouse()) std::abort();
  return 0;
}
