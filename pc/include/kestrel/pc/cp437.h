/// \file
/// Code page 437 as the adapter displays it: every one of the 256 character codes is a glyph
/// (0 a blank, 1..31 and 127 their pictures), never a control character.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kestrel {

/// The Unicode character shown for a character code.
char32_t Cp437ToUnicode(std::uint8_t code);
/// Its UTF-8 encoding.
std::string_view Cp437ToUtf8(std::uint8_t code);
/// The character code that shows a Unicode character, if there is one.
std::optional<std::uint8_t> UnicodeToCp437(char32_t ch);
/// A string of character codes as UTF-8 glyphs.
std::string Cp437StringToUtf8(std::string_view codes);
/// A UTF-8 string as the character codes that show it, for the cell routines (which take code
/// page 437 codes, one byte a cell): each character that has a glyph becomes its code, each one
/// that has none (control characters included) and each byte that is not well-formed UTF-8
/// becomes '?'. Cp437("Zoë") is "Zo\x89".
std::string Cp437(std::string_view utf8);

/// The UTF-8 character that s starts with: its code point and its length in bytes. The length is
/// 0 when s does not start with a complete, well-formed character.
struct Utf8Char {
  char32_t code = 0;       ///< the code point
  std::size_t length = 0;  ///< its length in bytes; 0: not a complete, well-formed character
};
/// The first UTF-8 character of s.
Utf8Char DecodeUtf8(std::string_view s);
/// The length of a UTF-8 character from its first byte; 0 for a byte that cannot start one.
std::size_t Utf8Length(std::uint8_t first);

/// Text from outside (a command line, a file) made safe to show on a terminal: control
/// characters and bytes that are not well-formed UTF-8 written as \\xNN, and text longer than
/// limit characters cut there, with its length in bytes after it.
std::string SafeText(std::string_view text, std::size_t limit = 60);

}  // namespace kestrel
