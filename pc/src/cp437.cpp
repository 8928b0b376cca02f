#include "kestrel/pc/cp437.h"

#include <algorithm>
#include <array>
#include <utility>

namespace kestrel {
namespace {

constexpr std::array<char32_t, 32> kLow = {
    0x0020, 0x263A, 0x263B, 0x2665, 0x2666, 0x2663, 0x2660, 0x2022,  //
    0x25D8, 0x25CB, 0x25D9, 0x2642, 0x2640, 0x266A, 0x266B, 0x263C,  //
    0x25BA, 0x25C4, 0x2195, 0x203C, 0x00B6, 0x00A7, 0x25AC, 0x21A8,  //
    0x2191, 0x2193, 0x2192, 0x2190, 0x221F, 0x2194, 0x25B2, 0x25BC,
};

constexpr std::array<char32_t, 128> kHigh = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7,  // 80
    0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,  //
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,  // 90
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192,  //
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,  // A0
    0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,  //
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,  // B0
    0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,  //
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,  // C0
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,  //
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,  // D0
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,  //
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,  // E0
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,  //
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,  // F0
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,  //
};

std::string Utf8(char32_t c) {
  std::string s;
  if (c < 0x80) {
    s += static_cast<char>(c);
  } else if (c < 0x800) {
    s += static_cast<char>(0xC0 | (c >> 6));
    s += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    s += static_cast<char>(0xE0 | (c >> 12));
    s += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    s += static_cast<char>(0x80 | (c & 0x3F));
  }
  return s;
}

struct Tables {
  std::array<std::string, 256> utf8;
  std::array<std::pair<char32_t, std::uint8_t>, 256> by_unicode;
  Tables() {
    for (int code = 0; code < 256; ++code) {
      const auto c = static_cast<std::uint8_t>(code);
      utf8[c] = Utf8(Cp437ToUnicode(c));
      by_unicode[c] = {Cp437ToUnicode(c), c};
    }
    // Code 0 and 32 both show a blank; a typed blank is 32.
    by_unicode[0].first = 0;
    std::sort(by_unicode.begin(), by_unicode.end());
  }
};

const Tables& GetTables() {
  static const Tables tables;
  return tables;
}

}  // namespace

char32_t Cp437ToUnicode(std::uint8_t code) {
  if (code < 32) return kLow[code];
  if (code == 127) return 0x2302;
  if (code < 128) return code;
  return kHigh[code - 128];
}

std::string_view Cp437ToUtf8(std::uint8_t code) {
  return GetTables().utf8[code];
}

std::optional<std::uint8_t> UnicodeToCp437(char32_t ch) {
  if (ch == 0) return std::nullopt;
  const auto& t = GetTables().by_unicode;
  const auto it = std::lower_bound(t.begin(), t.end(), std::pair<char32_t, std::uint8_t>{ch, 0});
  if (it == t.end() || it->first != ch) return std::nullopt;
  return it->second;
}

std::size_t Utf8Length(std::uint8_t first) {
  if (first < 0x80) return 1;
  if (first >= 0xC2 && first <= 0xDF) return 2;
  if (first >= 0xE0 && first <= 0xEF) return 3;
  if (first >= 0xF0 && first <= 0xF4) return 4;
  return 0;
}

namespace {

// The bytes that may follow a lead byte as its second: narrower than 80..BF after E0 (no
// overlong three-byte form), ED (no UTF-16 surrogate, D800..DFFF), F0 (no overlong four-byte
// form) and F4 (nothing above 10FFFF).
bool SecondByteFits(std::uint8_t first, std::uint8_t second) {
  switch (first) {
    case 0xE0:
      return second >= 0xA0 && second <= 0xBF;
    case 0xED:
      return second >= 0x80 && second <= 0x9F;
    case 0xF0:
      return second >= 0x90 && second <= 0xBF;
    case 0xF4:
      return second >= 0x80 && second <= 0x8F;
    default:
      return (second & 0xC0) == 0x80;
  }
}

}  // namespace

Utf8Char DecodeUtf8(std::string_view s) {
  if (s.empty()) return {};
  const auto first = static_cast<std::uint8_t>(s[0]);
  const std::size_t length = Utf8Length(first);
  if (length == 1) return {first, 1, 1, false};
  Utf8Char bad;
  bad.used = 1;  // a byte that starts no character: refused alone
  if (length == 0) return bad;
  char32_t code = first & (0x7F >> length);
  for (std::size_t i = 1; i < length; ++i) {
    if (i == s.size()) {
      // Cut short after a well-formed start: one error for all of it.
      bad.incomplete = true;
      return bad;
    }
    const auto b = static_cast<std::uint8_t>(s[i]);
    if (i == 1 ? !SecondByteFits(first, b) : (b & 0xC0) != 0x80) return bad;  // b read afresh
    code = (code << 6) | (b & 0x3F);
    bad.used = i + 1;
  }
  return {code, length, length, false};
}

namespace {

// What SafeText writes as \xNN although it is well-formed: control characters (C0, DEL,
// C1) and the format characters that move or reorder what a terminal shows after them (line
// and paragraph separators, the bidirectional marks, embeddings, overrides and isolates, the
// byte order mark).
bool Unprintable(char32_t c) {
  return c < 0x20 || (c >= 0x7F && c < 0xA0) || c == 0x200E || c == 0x200F ||
         (c >= 0x2028 && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069) || c == 0xFEFF;
}

}  // namespace

std::string SafeText(std::string_view text, std::size_t limit) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  std::size_t shown = 0;
  std::size_t i = 0;
  while (i < text.size() && shown < limit) {
    const Utf8Char c = DecodeUtf8(text.substr(i));
    if (c.length == 0 || Unprintable(c.code)) {
      // Every byte of it written as \xNN, counted as one character shown.
      for (std::size_t k = 0; k < c.used; ++k) {
        const auto b = static_cast<std::uint8_t>(text[i + k]);
        out += "\\x";
        out += kHex[b >> 4];
        out += kHex[b & 15];
      }
    } else {
      out += text.substr(i, c.length);
    }
    i += c.used;
    ++shown;
  }
  if (i < text.size()) out += "... (" + std::to_string(text.size()) + " bytes)";
  return out;
}

std::string Cp437(std::string_view utf8) {
  std::string codes;
  while (!utf8.empty()) {
    const Utf8Char c = DecodeUtf8(utf8);
    const auto code = c.length == 0 ? std::nullopt : UnicodeToCp437(c.code);
    codes += code ? static_cast<char>(*code) : '?';
    utf8.remove_prefix(c.used);
  }
  return codes;
}

std::string Cp437StringToUtf8(std::string_view codes) {
  std::string out;
  for (const char c : codes) out += Cp437ToUtf8(static_cast<std::uint8_t>(c));
  return out;
}

}  // namespace kestrel
