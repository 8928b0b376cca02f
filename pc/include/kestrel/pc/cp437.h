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
/// that has none (control characters included) and each ill-formed sequence (as DecodeUtf8
/// refuses it) becomes '?'. Cp437("Zoë") is "Zo\x89".
std::string Cp437(std::string_view utf8);

/// The UTF-8 character that s starts with: its code point and its length in bytes, or what to
/// step over when s starts with no well-formed character.
struct Utf8Char {
  char32_t code = 0;       ///< the code point
  std::size_t length = 0;  ///< its length in bytes; 0: not a complete, well-formed character
  /// The bytes read: length for a character; for an ill-formed start its maximal subpart, the
  /// longest start of a well-formed character there is (at least 1 byte), which counts as one
  /// error, decoding going on at the byte after it. 0 only for an empty s.
  std::size_t used = 0;
  /// s ends inside a well-formed start (all of s is the maximal subpart): more bytes could still
  /// make it a character.
  bool incomplete = false;
};
/// The first UTF-8 character of s, decoded strictly: the well-formed sequences of the Unicode
/// standard only. Refused: the bytes C0, C1 and F5..FF, a continuation byte where a character
/// should start, overlong forms (C0 AF, E0 80 AF, F0 80 80 AF), UTF-16 surrogates (ED A0 80, and
/// so each half of a CESU-8 pair) and code points above 10FFFF (F4 90 80 80). Reads no byte
/// past s, and none past the byte that shows a sequence ill-formed.
Utf8Char DecodeUtf8(std::string_view s);
/// The length of a UTF-8 character from its first byte; 0 for a byte that cannot start one (80..C1,
/// F5..FF). A lead byte's length alone does not make the bytes after it well-formed: DecodeUtf8
/// tells.
std::size_t Utf8Length(std::uint8_t first);

/// Text from outside (a command line, a file) made safe to show on a terminal: what is not
/// printable UTF-8 written byte by byte as \\xNN (each ill-formed sequence as DecodeUtf8 refuses
/// it, control characters, and the format characters that would move or reorder the text after
/// them: line and paragraph separators, bidirectional controls, the byte order mark), and text
/// longer than limit characters cut there, with its length in bytes after it.
std::string SafeText(std::string_view text, std::size_t limit = 60);

}  // namespace kestrel
