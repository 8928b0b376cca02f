#include "kestrel/term/input_parser.h"

#include <array>
#include <cctype>
#include <optional>

#include "kestrel/pc/cp437.h"
#include "kestrel/pc/keys.h"

namespace kestrel {
namespace {

constexpr std::uint8_t kEsc = 0x1B;
// A control sequence longer than this is garbage: dropped.
constexpr std::size_t kLongestSequence = 32;

using keys::kDel;
using keys::kDown;
using keys::kEnd;
using keys::kHome;
using keys::kIns;
using keys::kLeft;
using keys::kPgDn;
using keys::kPgUp;
using keys::kRight;
using keys::kUp;
constexpr Key F(int n) {
  return keys::Function(n);
}

std::optional<Key> FinalKey(char final) {
  switch (final) {
    case 'A':
      return kUp;
    case 'B':
      return kDown;
    case 'C':
      return kRight;
    case 'D':
      return kLeft;
    case 'H':
      return kHome;
    case 'F':
      return kEnd;
    case 'P':
      return F(1);
    case 'Q':
      return F(2);
    case 'R':
      return F(3);
    case 'S':
      return F(4);
    default:
      return std::nullopt;
  }
}

std::optional<Key> TildeKey(int code) {
  switch (code) {
    case 1:
    case 7:
      return kHome;
    case 2:
      return kIns;
    case 3:
      return kDel;
    case 4:
    case 8:
      return kEnd;
    case 5:
      return kPgUp;
    case 6:
      return kPgDn;
    case 11:
    case 12:
    case 13:
    case 14:
    case 15:
      return F(code - 10);
    case 17:
    case 18:
    case 19:
    case 20:
    case 21:
      return F(code - 11);
    default:
      return std::nullopt;
  }
}

// The first parameter of a CSI sequence's parameter bytes (0 when none).
int FirstParameter(std::string_view params) {
  int n = 0;
  for (const char c : params) {
    if (c < '0' || c > '9') break;
    n = std::min(n * 10 + (c - '0'), 10'000);
  }
  return n;
}

}  // namespace

std::vector<Key> InputParser::Feed(std::string_view bytes, std::int64_t now_us) {
  const bool was_empty = pending_.empty();
  pending_.append(bytes);
  const std::size_t before = pending_.size();
  std::vector<Key> keys;
  Parse(keys, false);
  // The 25 ms run from when the bytes still waiting began to wait.
  if (!pending_.empty() && (was_empty || pending_.size() < before)) pending_since_ = now_us;
  return keys;
}

std::vector<Key> InputParser::Expire(std::int64_t now_us) {
  std::vector<Key> keys;
  if (!pending_.empty() && now_us - pending_since_ >= kEscapeTimeoutUs) Parse(keys, true);
  return keys;
}

void InputParser::Parse(std::vector<Key>& out, bool finish) {
  std::size_t i = 0;
  const auto at = [&](std::size_t k) { return static_cast<std::uint8_t>(pending_[k]); };
  while (i < pending_.size()) {
    const std::size_t left = pending_.size() - i;
    const std::uint8_t b = at(i);
    if (b == kEsc) {
      if (left == 1) {
        if (!finish) break;
        out.push_back(Key::Char(kEsc));
        ++i;
        continue;
      }
      const std::uint8_t b1 = at(i + 1);
      if (b1 == '[' || b1 == 'O') {
        // Find the sequence's final byte.
        std::size_t end = i + 2;
        if (b1 == '[' && end < pending_.size() && at(end) == '[') ++end;  // ESC [ [ A: F1
        while (end < pending_.size() && b1 == '[' && at(end) >= 0x20 && at(end) < 0x40) ++end;
        if (end >= pending_.size()) {
          if (end - i > kLongestSequence) {
            i = pending_.size();  // garbage
            continue;
          }
          if (!finish) break;
          // Settled by time: ESC O is Alt+O; otherwise an Escape, then the rest as characters.
          if (b1 == 'O' && left == 2) {
            out.push_back(keys::Alt('o'));
            i += 2;
            continue;
          }
          out.push_back(Key::Char(kEsc));
          pending_.erase(0, i + 1);
          Parse(out, false);
          return;
        }
        if (at(end) < 0x40 || at(end) > 0x7E) {
          i = end;  // a broken sequence: dropped, and the byte that broke it read afresh
          continue;
        }
        const char final = static_cast<char>(at(end));
        const std::string_view params(pending_.data() + i + 2, end - i - 2);
        std::optional<Key> key;
        if (b1 == 'O' || params.empty() || std::isdigit(static_cast<unsigned char>(params[0])) ||
            params[0] == ';') {
          key = final == '~' ? TildeKey(FirstParameter(params)) : FinalKey(final);
        }
        if (!params.empty() && params[0] == '[')
          key =
              final >= 'A' && final <= 'E' ? std::optional<Key>(F(final - 'A' + 1)) : std::nullopt;
        if (key) out.push_back(*key);
        i = end + 1;
        continue;
      }
      if (b1 == kEsc) {
        out.push_back(Key::Char(kEsc));
        ++i;
        continue;
      }
      if (std::isalpha(b1)) {
        out.push_back(keys::Alt(static_cast<char>(b1)));
        i += 2;
        continue;
      }
      out.push_back(Key::Char(kEsc));
      ++i;
      continue;
    }
    if (b == '\r' || b == '\n') {
      out.push_back(Key::Char(13));
      ++i;
      continue;
    }
    if (b == 0x7F) {
      out.push_back(Key::Char(8));
      ++i;
      continue;
    }
    const std::size_t len = Utf8Length(b);
    if (len == 0) {
      ++i;  // a stray byte
      continue;
    }
    if (len == 1) {
      out.push_back(Key::Char(b));
      ++i;
      continue;
    }
    if (left < len) {
      bool prefix_ok = true;
      for (std::size_t k = 1; k < left; ++k) prefix_ok = prefix_ok && (at(i + k) & 0xC0) == 0x80;
      if (!prefix_ok) {
        ++i;
        continue;
      }
      if (!finish) break;
      i = pending_.size();  // never completed: dropped
      continue;
    }
    const Utf8Char c = DecodeUtf8(std::string_view(pending_).substr(i, len));
    if (c.length == 0) {
      ++i;  // broken: the lead byte dropped, the rest read afresh
      continue;
    }
    if (const auto code = UnicodeToCp437(c.code)) out.push_back(Key::Char(*code));
    i += len;
  }
  pending_.erase(0, i);
}

}  // namespace kestrel
