/*
 * Turns a written key script into the keys a program will receive. ParseKeyScript splits the text
 * at blanks, commas, tabs and line feeds and hands each token to KeyFromToken, which tries a
 * single character first, then the named keys, then the ctrl-, alt- and f forms. Keys that have a
 * character become Key::Char; the others become Key::Extended with a scan code.
 */
#include "kestrel/keyscript.h"

#include <algorithm>
#include <array>
#include <cctype>

#include "kestrel/cp437.h"

namespace kestrel {
namespace {

struct NamedKey {
  std::string_view name;
  Key key;
};

constexpr std::array<NamedKey, 15> kNamedKeys = {{
    {"up", Key::Extended(72)},
    {"down", Key::Extended(80)},
    {"left", Key::Extended(75)},
    {"right", Key::Extended(77)},
    {"home", Key::Extended(71)},
    {"end", Key::Extended(79)},
    {"pgup", Key::Extended(73)},
    {"pgdn", Key::Extended(81)},
    {"ins", Key::Extended(82)},
    {"del", Key::Extended(83)},
    {"enter", Key::Char(13)},
    {"esc", Key::Char(27)},
    {"space", Key::Char(32)},
    {"tab", Key::Char(9)},
    {"backspace", Key::Char(8)},
}};

// Scan codes of Alt+A..Alt+Z on the PC keyboard's letter rows.
constexpr std::array<std::uint8_t, 26> kAltScan = {
    30, 48, 46, 32, 18, 33, 34, 35, 23, 36, 37, 38, 50,  // A..M
    49, 24, 25, 16, 19, 31, 20, 22, 47, 17, 45, 21, 44,  // N..Z
};

std::string Lower(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

// The one Unicode character that a UTF-8 token holds, if it holds exactly one.
std::optional<char32_t> SingleCharacter(std::string_view s) {
  if (s.empty()) return std::nullopt;
  const auto b0 = static_cast<unsigned char>(s[0]);
  std::size_t len = b0 < 0x80         ? 1
                    : (b0 >> 5) == 6  ? 2
                    : (b0 >> 4) == 14 ? 3
                    : (b0 >> 3) == 30 ? 4
                                      : 0;
  // The first byte must announce exactly the token's length. For "up" it announces 1 but the size
  // is 2, so the token goes on to be tried as a name.
  if (len == 0 || s.size() != len) return std::nullopt;
  // Drops the length marker from the first byte. For C3 A9 the mask is 1F, leaving 3; the loop
  // then gives 3 * 64 + 29 hex = E9, the letter é.
  char32_t c = len == 1 ? b0 : (b0 & (0x7F >> len));
  for (std::size_t i = 1; i < len; ++i) {
    const auto b = static_cast<unsigned char>(s[i]);
    if ((b & 0xC0) != 0x80) return std::nullopt;
    c = (c << 6) | (b & 0x3F);
  }
  return c;
}

}  // namespace

std::optional<Key> KeyFromToken(std::string_view token) {
  // Tried before the names and without lowering, so "A" and "a" stay different keys and a lone "f"
  // is the letter.
  if (const auto c = SingleCharacter(token)) {
    if (*c < 0x80) return Key::Char(static_cast<std::uint8_t>(*c));
    // Codes below 0x80 are refused here: the heart, code 3, would otherwise arrive as Ctrl+C.
    if (const auto code = UnicodeToCp437(*c); code && *code >= 0x80) return Key::Char(*code);
    return std::nullopt;
  }
  const std::string name = Lower(token);
  for (const NamedKey& k : kNamedKeys) {
    if (k.name == name) return k.key;
  }
  if (name.size() == 6 && name.starts_with("ctrl-") &&
      std::isalpha(static_cast<unsigned char>(name[5]))) {
    // Ctrl+A to Ctrl+Z are codes 1 to 26; "ctrl-c" gives 3.
    return Key::Char(static_cast<std::uint8_t>(name[5] - 'a' + 1));
  }
  if (name.size() == 5 && name.starts_with("alt-") &&
      std::isalpha(static_cast<unsigned char>(name[4]))) {
    return Key::Extended(kAltScan[static_cast<std::size_t>(name[4] - 'a')]);
  }
  if (name.size() >= 2 && name.size() <= 3 && name[0] == 'f') {
    const std::string digits = name.substr(1);
    if (std::all_of(digits.begin(), digits.end(),
                    [](unsigned char d) { return std::isdigit(d); })) {
      const int n = std::stoi(digits);
      // F1 to F10 have scan codes 59 to 68; "f0" and "f11" fall through as unknown.
      if (n >= 1 && n <= 10) return Key::Extended(static_cast<std::uint8_t>(58 + n));
    }
  }
  return std::nullopt;
}

std::vector<Key> ParseKeyScript(std::string_view script) {
  const auto separator = [](char c) { return c == ' ' || c == ',' || c == '\t' || c == '\n'; };
  std::vector<Key> keys;
  std::size_t i = 0;
  while (i < script.size()) {
    if (separator(script[i])) {
      ++i;
      continue;
    }
    std::size_t j = i;
    while (j < script.size() && !separator(script[j])) ++j;
    const std::string_view token = script.substr(i, j - i);
    const auto key = KeyFromToken(token);
    // One unknown token rejects the whole script, and the exception carries that token.
    if (!key) throw KeyScriptError(std::string(token));
    keys.push_back(*key);
    i = j;
  }
  return keys;
}

}  // namespace kestrel
