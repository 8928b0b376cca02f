// Code page 437: UTF-8 text to the character codes the cell routines take.
#include "kestrel/pc/cp437.h"

#include <gtest/gtest.h>

#include <cstdio>

namespace kestrel::test {
namespace {

TEST(Cp437, Utf8BecomesTheCodesThatShowItAndWhatHasNoGlyphAQuestionMark) {
  struct Case {
    const char* utf8;
    std::string codes;
  };
  const Case cases[] = {
      {"", ""},
      {"Hello, world", "Hello, world"},
      {"Zoë", "Zo\x89"},
      {"╔═╗║╚╝", "\xC9\xCD\xBB\xBA\xC8\xBC"},
      {"½ °C ±π",
       "\xAB \xF8"
       "C \xF1\xE3"},
      {"☺♥", "\x01\x03"},
      {"\xC2\xA0", "\xFF"},      // the no-break space, code 255
      {"€ 😀", "? ?"},            // no glyph: one ? a character, however long
      {"a\tb\nc", "a?b?c"},      // control characters have no glyph
      {"\x7F", "?"},             // nor has DEL: 127 shows the house, U+2302
      {"\xE2\x8C\x82", "\x7F"},  // the house
      {"x\xFFy", "x?y"},         // a byte that starts no character
      {"x\xC3", "x?"},           // a character cut short
      {"\xE2\x95x", "?x"},       // two bytes of a three-byte character: one ?, then x
      {"\xC0\xAF", "??"},        // an overlong '/' is no '/'
      {"\xE0\x80\xAF", "???"},   // nor in three bytes
      {"\xE0\x81\x81", "???"},   // an overlong 'A'
      {"\xF0\x80\x80\xAF", "????"},
      {"\xED\xA0\x80", "???"},       // a UTF-16 surrogate, U+D800
      {"\xF4\x90\x80\x80", "????"},  // above U+10FFFF
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.utf8);
    EXPECT_EQ(Cp437(c.utf8), c.codes);
  }
  // Code 0 is a blank on the screen, but a NUL in the text has no glyph.
  EXPECT_EQ(Cp437(std::string_view("a\0b", 3)), "a?b");
}

// A string decoded from end to end as DecodeUtf8 steps through it: "U+XXXX" for each character,
// "bad N" for each ill-formed sequence of N bytes ("bad N..." when the text ends inside it).
std::string Decoded(std::string_view s) {
  std::string out;
  while (!s.empty()) {
    const Utf8Char c = DecodeUtf8(s);
    char piece[32];
    if (c.length > 0) {
      std::snprintf(piece, sizeof piece, "U+%04X", static_cast<unsigned>(c.code));
      EXPECT_EQ(c.used, c.length);
    } else {
      std::snprintf(piece, sizeof piece, "bad %zu%s", c.used, c.incomplete ? "..." : "");
    }
    out += (out.empty() ? "" : " ") + std::string(piece);
    if (c.used == 0 || c.used > s.size()) {
      ADD_FAILURE() << "stepped " << c.used << " of " << s.size() << " bytes";
      break;
    }
    s.remove_prefix(c.used);
  }
  return out;
}

TEST(DecodeUtf8, TheWellFormedSequencesToTheirEdges) {
  struct Case {
    std::string_view utf8;
    const char* decoded;
  };
  const Case cases[] = {
      {std::string_view("\0", 1), "U+0000"},
      {"\x7F", "U+007F"},
      {"\xC2\x80", "U+0080"},
      {"\xDF\xBF", "U+07FF"},
      {"\xE0\xA0\x80", "U+0800"},
      {"\xED\x9F\xBF", "U+D7FF"},  // the last before the surrogates
      {"\xEE\x80\x80", "U+E000"},  // the first after them
      {"\xEF\xBF\xBF", "U+FFFF"},
      {"\xF0\x90\x80\x80", "U+10000"},
      {"\xF4\x8F\xBF\xBF", "U+10FFFF"},
      {"Zo\xC3\xAB \xF0\x9F\x98\x80", "U+005A U+006F U+00EB U+0020 U+1F600"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.decoded);
    EXPECT_EQ(Decoded(c.utf8), c.decoded);
  }
  EXPECT_EQ(DecodeUtf8("").used, 0u);
}

TEST(DecodeUtf8, EachIllFormedSequenceIsOneErrorAndDecodingResumesAtTheByteThatBrokeIt) {
  struct Case {
    std::string_view utf8;
    const char* decoded;
  };
  const Case cases[] = {
      // Bytes that start nothing: continuation bytes, C0 and C1, F5..FF.
      {"\x80\xBF", "bad 1 bad 1"},
      {"\xC0\xAF", "bad 1 bad 1"},
      {"\xC1\xBF", "bad 1 bad 1"},
      {"\xF5\x80\x80\x80", "bad 1 bad 1 bad 1 bad 1"},
      {"\xFE\xFF", "bad 1 bad 1"},
      // Overlong forms: the lead byte fits no second byte they have.
      {"\xE0\x80\xAF", "bad 1 bad 1 bad 1"},
      {"\xE0\x81\x81", "bad 1 bad 1 bad 1"},
      {"\xE0\x9F\xBF", "bad 1 bad 1 bad 1"},
      {"\xF0\x80\x80\xAF", "bad 1 bad 1 bad 1 bad 1"},
      {"\xF0\x8F\xBF\xBF", "bad 1 bad 1 bad 1 bad 1"},
      // Surrogates, alone and as a CESU-8 pair (U+1F600 as D83D DE00).
      {"\xED\xA0\x80", "bad 1 bad 1 bad 1"},
      {"\xED\xBF\xBF", "bad 1 bad 1 bad 1"},
      {"\xED\xA0\xBD\xED\xB8\x80", "bad 1 bad 1 bad 1 bad 1 bad 1 bad 1"},
      // Above U+10FFFF.
      {"\xF4\x90\x80\x80", "bad 1 bad 1 bad 1 bad 1"},
      // Well started, then broken: one error for the start, the breaking byte read afresh.
      {"\xE2\x95x", "bad 2 U+0078"},
      {"\xE2\x95\xE2\x95\x90", "bad 2 U+2550"},
      {"\xF0\x9F\x98"
       "A",
       "bad 3 U+0041"},
      {"\xC3\xC3\xAB", "bad 1 U+00EB"},
      {"\xF4\x8F\xBF\x7F", "bad 3 U+007F"},
      // Cut short by the end.
      {"x\xC3", "U+0078 bad 1..."},
      {"\xF0\x9F\x98", "bad 3..."},
      {"\xED\x9F", "bad 2..."},
      // The Unicode standard's own example of maximal subparts.
      {"\x61\xF1\x80\x80\xE1\x80\xC2\x62\x80\x63\x80\xBF\x64",
       "U+0061 bad 3 bad 2 bad 1 U+0062 bad 1 U+0063 bad 1 bad 1 U+0064"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.decoded);
    EXPECT_EQ(Decoded(c.utf8), c.decoded);
  }
}

TEST(SafeText, WhatIsNotPrintableUtf8IsWrittenAsHexBytes) {
  struct Case {
    std::string_view text;
    const char* shown;
  };
  const Case cases[] = {
      {"plain text", "plain text"},
      {"Zo\xC3\xAB \xE2\x95\x94", "Zo\xC3\xAB \xE2\x95\x94"},  // printable: as it is
      {"a\x1B[31mb", "a\\x1b[31mb"},
      {"\x7F\xC2\x85", "\\x7f\\xc2\\x85"},           // DEL, and NEL (a C1 control)
      {"\xE0\x80\xAF", "\\xe0\\x80\\xaf"},           // an overlong '/'
      {"\xED\xA0\x80", "\\xed\\xa0\\x80"},           // a surrogate
      {"\xF4\x90\x80\x80", "\\xf4\\x90\\x80\\x80"},  // above U+10FFFF
      {"\xE2\x95x", "\\xe2\\x95x"},                  // cut short
      {"ab\xE2\x80\xAE"
       "cd",
       "ab\\xe2\\x80\\xaecd"},              // a right-to-left override
      {"\xE2\x80\xA8", "\\xe2\\x80\\xa8"},  // the line separator
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shown);
    EXPECT_EQ(SafeText(c.text), c.shown);
  }
  EXPECT_EQ(SafeText("abcdef", 3), "abc... (6 bytes)");
}

}  // namespace
}  // namespace kestrel::test
