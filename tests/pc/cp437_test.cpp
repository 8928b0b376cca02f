// Code page 437: UTF-8 text to the character codes the cell routines take.
#include "kestrel/pc/cp437.h"

#include <gtest/gtest.h>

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
      {"\xE2\x95x", "??x"},      // two bytes of a three-byte character, then x
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.utf8);
    EXPECT_EQ(Cp437(c.utf8), c.codes);
  }
  // Code 0 is a blank on the screen, but a NUL in the text has no glyph.
  EXPECT_EQ(Cp437(std::string_view("a\0b", 3)), "a?b");
}

}  // namespace
}  // namespace kestrel::test
