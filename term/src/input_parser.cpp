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

// What one step makes of the bytes at the front of what waits: a key, or nothing (bytes that
// mean no key: dropped), with the bytes it used; or "need more" when they may be the start of
// a longer key and more may come.
struct Step {
  enum class Kind { kKey, kDrop, kNeedMore };
  Kind kind;
  Key key{};
  std::size_t used = 0;
  static Step KeyOf(Key key, std::size_t used) { return {Kind::kKey, key, used}; }
  static Step Drop(std::size_t used) { return {Kind::kDrop, {}, used}; }
  static Step KeyOrDrop(std::optional<Key> key, std::size_t used) {
    return key ? KeyOf(*key, used) : Drop(used);
  }
  static Step NeedMore() { return {Kind::kNeedMore, {}, 0}; }
};

std::uint8_t At(std::string_view bytes, std::size_t k) {
  return static_cast<std::uint8_t>(bytes[k]);
}

bool IsFinalByte(std::uint8_t b) {
  return b >= 0x40 && b <= 0x7E;
}

// ESC [ ...: parameter bytes, then a final byte. ESC [ [ A .. E are F1..F5 (the Linux console).
// Settled by time before its final byte, the ESC is Escape and the rest is read afresh.
Step ParseCsi(std::string_view bytes, bool finish) {
  std::size_t end = 2;
  if (end < bytes.size() && bytes[end] == '[') ++end;
  while (end < bytes.size() && At(bytes, end) >= 0x20 && At(bytes, end) < 0x40) ++end;
  if (end >= bytes.size()) {
    if (end > kLongestSequence) return Step::Drop(bytes.size());  // garbage
    if (!finish) return Step::NeedMore();
    return Step::KeyOf(Key::Char(kEsc), 1);
  }
  // A broken sequence: dropped, and the byte that broke it read afresh.
  if (!IsFinalByte(At(bytes, end))) return Step::Drop(end);
  const char final = bytes[end];
  const std::string_view params = bytes.substr(2, end - 2);
  std::optional<Key> key;
  if (params.empty() || std::isdigit(static_cast<unsigned char>(params[0])) || params[0] == ';') {
    key = final == '~' ? TildeKey(FirstParameter(params)) : FinalKey(final);
  } else if (params[0] == '[' && final >= 'A' && final <= 'E') {
    key = F(final - 'A' + 1);
  }
  return Step::KeyOrDrop(key, end + 1);
}

// ESC O and a final byte: the arrows, Home, End, F1..F4. Settled by time as ESC O alone, it is
// Alt+O.
Step ParseSs3(std::string_view bytes, bool finish) {
  if (bytes.size() == 2) return finish ? Step::KeyOf(keys::Alt('o'), 2) : Step::NeedMore();
  if (!IsFinalByte(At(bytes, 2))) return Step::Drop(2);  // the byte read afresh
  return Step::KeyOrDrop(FinalKey(bytes[2]), 3);
}

// ESC and a letter: Alt and that letter.
Step ParseAlt(std::string_view bytes) {
  return Step::KeyOf(keys::Alt(bytes[1]), 2);
}

// What starts with ESC: a sequence, Alt and a letter, or Escape (alone once time settles it,
// or before anything else).
Step ParseEscape(std::string_view bytes, bool finish) {
  if (bytes.size() == 1) return finish ? Step::KeyOf(Key::Char(kEsc), 1) : Step::NeedMore();
  const std::uint8_t b1 = At(bytes, 1);
  if (b1 == '[') return ParseCsi(bytes, finish);
  if (b1 == 'O') return ParseSs3(bytes, finish);
  if (std::isalpha(b1)) return ParseAlt(bytes);
  return Step::KeyOf(Key::Char(kEsc), 1);
}

// A UTF-8 character of two or more bytes: its code page 437 character, or nothing where there
// is none. A broken one loses its lead byte and the rest is read afresh; one that never
// completes is dropped once time settles it.
Step ParseUtf8(std::string_view bytes, std::size_t len, bool finish) {
  if (bytes.size() < len) {
    for (std::size_t k = 1; k < bytes.size(); ++k) {
      if ((At(bytes, k) & 0xC0) != 0x80) return Step::Drop(1);
    }
    return finish ? Step::Drop(bytes.size()) : Step::NeedMore();
  }
  const Utf8Char c = DecodeUtf8(bytes.substr(0, len));
  if (c.length == 0) return Step::Drop(1);
  const std::optional<std::uint8_t> code = UnicodeToCp437(c.code);
  return code ? Step::KeyOf(Key::Char(*code), len) : Step::Drop(len);
}

// One key, or nothing, from the front of bytes (never empty).
Step ParseOne(std::string_view bytes, bool finish) {
  const std::uint8_t b = At(bytes, 0);
  if (b == kEsc) return ParseEscape(bytes, finish);
  if (b == '\r' || b == '\n') return Step::KeyOf(keys::kEnter, 1);
  if (b == 0x7F) return Step::KeyOf(keys::kBackspace, 1);
  const std::size_t len = Utf8Length(b);
  if (len == 0) return Step::Drop(1);  // a stray byte
  if (len == 1) return Step::KeyOf(Key::Char(b), 1);
  return ParseUtf8(bytes, len, finish);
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
  while (i < pending_.size()) {
    const Step step = ParseOne(std::string_view(pending_).substr(i), finish);
    if (step.kind == Step::Kind::kNeedMore) break;
    if (step.kind == Step::Kind::kKey) out.push_back(step.key);
    i += step.used;
  }
  pending_.erase(0, i);
}

}  // namespace kestrel
