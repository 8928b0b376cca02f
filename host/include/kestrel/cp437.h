// Code page 437 as the adapter displays it: every one of the 256 character codes is a glyph
// (0 a blank, 1..31 and 127 their pictures), never a control character.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kestrel {

// The Unicode character shown for a character code.
char32_t Cp437ToUnicode(std::uint8_t code);
// Its UTF-8 encoding.
std::string_view Cp437ToUtf8(std::uint8_t code);
// The character code that shows a Unicode character, if there is one.
std::optional<std::uint8_t> UnicodeToCp437(char32_t ch);
// A string of character codes as UTF-8 glyphs.
std::string Cp437StringToUtf8(std::string_view codes);

}  // namespace kestrel
