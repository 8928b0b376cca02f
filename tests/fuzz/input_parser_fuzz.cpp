// libFuzzer target for the terminal input parser: any bytes, split into reads at any points and
// times (with an answer owed or not), give events without a crash, hold a bounded few bytes, and
// nothing stays pending once the longest wait has passed. Read in the same pieces with no time
// passing between them, the bytes give the same events (keys, replies and mouse reports, in the
// same order) as read in one piece.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "kestrel/term/input_parser.h"

namespace {

using kestrel::InputEvent;
using kestrel::InputParser;
using kestrel::TerminalReply;

constexpr std::size_t kMostHeld = InputParser::kLongestKeptString + InputParser::kLongestCsi + 64;

void Append(std::vector<InputEvent>& to, const std::vector<InputEvent>& more) {
  to.insert(to.end(), more.begin(), more.end());
}

// Settles what waits, as time passes past the longest wait and any answer owed until owed.
void Settle(InputParser& parser, std::int64_t now, std::int64_t owed,
            std::vector<InputEvent>& events) {
  const std::int64_t from = now > owed ? now : owed;
  for (int k = 0; k <= 3; ++k)
    Append(events, parser.Expire(from + k * InputParser::kReportTimeoutUs));
  if (parser.Pending()) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  InputParser timed;    // each read after the time its chunk says
  InputParser at_once;  // the same reads, all at time 0
  InputParser in_one;   // all the bytes in one read at time 0
  std::vector<InputEvent> events_at_once;
  std::string all;
  std::int64_t now = 0;
  std::int64_t owed = 0;
  std::size_t i = 0;
  // The first byte, if odd, has an answer owed to the timed parser for up to 2.5 s.
  if (size > 0 && (data[0] & 1) != 0) {
    owed = (data[0] >> 1) * 20'000;
    timed.AwaitAnswer(TerminalReply::Kind::kDeviceAttributes, owed);
    ++i;
  }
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
    Append(events_at_once, at_once.Feed(chunk, 0));
    Append(events_at_once, at_once.Expire(0));
    all.append(chunk);
    i += n;
  }
  std::vector<InputEvent> ignored;
  Settle(timed, now, owed, ignored);

  Settle(at_once, 0, 0, events_at_once);
  std::vector<InputEvent> events_in_one = in_one.Feed(all, 0);
  Settle(in_one, 0, 0, events_in_one);
  if (events_at_once != events_in_one) std::abort();
  return 0;
}
