// libFuzzer target for the terminal input parser: any bytes, split into reads at any points and
// times, give keys without a crash, and nothing stays pending once the timeout has passed.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "kestrel/term/input_parser.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  kestrel::InputParser parser;
  std::int64_t now = 0;
  std::size_t i = 0;
  while (i < size) {
    // The first byte of each chunk sets the chunk's length and the time that passes before it.
    const std::size_t len = 1 + data[i] % 16;
    now += (data[i] >> 4) * 3'000;
    ++i;
    const std::size_t n = len < size - i ? len : size - i;
    parser.Feed(std::string_view(reinterpret_cast<const char*>(data + i), n), now);
    parser.Expire(now);
    i += n;
  }
  for (int k = 1; k <= 3; ++k) parser.Expire(now + k * kestrel::InputParser::kEscapeTimeoutUs);
  if (parser.Pending()) std::abort();
  return 0;
}
