// The adapter's colours worked out from how the adapter makes them, for checking the palette
// tables and everything drawn with them: nothing here reads the tables under test.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "kestrel/term/palette.h"

namespace kestrel::test {

// A colour number is four bits, intensity red green blue (bit 3..0). Each of red, green and blue
// that is on gives two thirds of full brightness (0xAA), intensity adds one third (0x55) to all
// three; brown (6) is dark yellow with its green halved to 0x55.
inline Rgb CgaRgb(int colour) {
  const int intensity = (colour & 8) ? 0x55 : 0;
  const auto part = [&](int bit) {
    return static_cast<std::uint8_t>((colour & bit ? 0xAA : 0) + intensity);
  };
  Rgb c{part(4), part(2), part(1)};
  if (colour == 6) c.g = 0x55;
  return c;
}

// The xterm-256 colours 16..255: the 6x6x6 cube with levels 0, 95, 135, 175, 215, 255, then 24
// greys 8, 18, .. 238. (0..15 are left out: terminals set those as they like.)
inline Rgb Xterm256Rgb(int index) {
  if (index >= 232) {
    const auto grey = static_cast<std::uint8_t>(8 + 10 * (index - 232));
    return {grey, grey, grey};
  }
  const int i = index - 16;
  const auto level = [](int n) { return static_cast<std::uint8_t>(n == 0 ? 0 : 55 + 40 * n); };
  return {level(i / 36), level(i / 6 % 6), level(i % 6)};
}

// The xterm-256 colour nearest to the adapter's colour, by distance in RGB.
inline int NearestXterm256(int colour) {
  const Rgb want = CgaRgb(colour);
  int best = 16, best_distance = 1 << 30;
  for (int index = 16; index < 256; ++index) {
    const Rgb c = Xterm256Rgb(index);
    const int dr = c.r - want.r, dg = c.g - want.g, db = c.b - want.b;
    const int distance = dr * dr + dg * dg + db * db;
    if (distance < best_distance) {
      best = index;
      best_distance = distance;
    }
  }
  return best;
}

// The ANSI 16-colour number of the adapter's colour, by name: ANSI numbers its colours black,
// red, green, yellow, blue, magenta, cyan, white (+8 bright); brown is ANSI's (dark) yellow and
// light grey its (dark) white.
inline int AnsiNumber(int colour) {
  constexpr std::array<std::string_view, 8> kAdapter = {"black", "blue",    "green",  "cyan",
                                                        "red",   "magenta", "yellow", "white"};
  constexpr std::array<std::string_view, 8> kAnsi = {"black", "red",     "green", "yellow",
                                                     "blue",  "magenta", "cyan",  "white"};
  for (int n = 0; n < 8; ++n) {
    if (kAnsi[static_cast<std::size_t>(n)] == kAdapter[static_cast<std::size_t>(colour & 7)])
      return n + (colour & 8);
  }
  return -1;
}

// Perceived brightness, 0..255000, of the adapter's colour.
inline int ReferenceLuminance(int colour) {
  const Rgb c = CgaRgb(colour & 15);
  return 299 * c.r + 587 * c.g + 114 * c.b;
}

}  // namespace kestrel::test
