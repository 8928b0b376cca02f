// libFuzzer target for the UTF-8 decoder: from any bytes it steps forward by at least one byte
// and never past the end; every character it accepts is a Unicode scalar value that encodes back
// to exactly the bytes it was read from; what it refuses is never a character; Cp437 and
// SafeText go through any bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "kestrel/pc/cp437.h"

namespace {

// The shortest UTF-8 encoding of a scalar value.
std::string Encode(char32_t c) {
  std::string s;
  if (c < 0x80) {
    s += static_cast<char>(c);
  } else if (c < 0x800) {
    s += static_cast<char>(0xC0 | (c >> 6));
    s += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    s += static_cast<char>(0xE0 | (c >> 12));
    s += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    s += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    s += static_cast<char>(0xF0 | (c >> 18));
    s += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    s += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    s += static_cast<char>(0x80 | (c & 0x3F));
  }
  return s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // A copy of exactly the input's length: AddressSanitizer sees any read past it.
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  std::string_view rest(bytes);
  std::size_t steps = 0;
  while (!rest.empty()) {
    const kestrel::Utf8Char c = kestrel::DecodeUtf8(rest);
    if (c.used == 0 || c.used > rest.size() || c.used > 4) std::abort();
    if (c.length > 0) {
      if (c.length != c.used || c.code > 0x10FFFF || (c.code >= 0xD800 && c.code <= 0xDFFF)) {
        std::abort();
      }
      if (Encode(c.code) != rest.substr(0, c.length)) std::abort();  // no overlong form
      if (c.incomplete) std::abort();
    } else {
      if (c.code != 0) std::abort();
      // Cut short only at the end.
      if (c.incomplete && c.used != rest.size()) std::abort();
    }
    rest.remove_prefix(c.used);
    ++steps;
  }
  // Each character or ill-formed sequence is one code; SafeText never shows a raw control byte.
  if (kestrel::Cp437(bytes).size() != steps) std::abort();
  for (const char ch : kestrel::SafeText(bytes, bytes.size() + 1)) {
    const auto b = static_cast<unsigned char>(ch);
    if (b < 0x20 || b == 0x7F) std::abort();
  }
  return 0;
}
