/// \file
/// The adapter's 16 colours: their RGB values, the nearest xterm-256 colours, and the ANSI
/// numbering of the 16-colour terminal palette.
#pragma once

#include <array>
#include <cstdint>

namespace kestrel {

/// A colour as red, green and blue, 0..255 each.
struct Rgb {
  std::uint8_t r;  ///< red
  std::uint8_t g;  ///< green
  std::uint8_t b;  ///< blue
  /// Colours are equal when all three parts are.
  friend bool operator==(const Rgb&, const Rgb&) = default;
};

/// The adapter's 16 colours, by colour number.
inline constexpr std::array<Rgb, 16> kCgaPalette = {{
    {0x00, 0x00, 0x00},
    {0x00, 0x00, 0xAA},
    {0x00, 0xAA, 0x00},
    {0x00, 0xAA, 0xAA},
    {0xAA, 0x00, 0x00},
    {0xAA, 0x00, 0xAA},
    {0xAA, 0x55, 0x00},
    {0xAA, 0xAA, 0xAA},
    {0x55, 0x55, 0x55},
    {0x55, 0x55, 0xFF},
    {0x55, 0xFF, 0x55},
    {0x55, 0xFF, 0xFF},
    {0xFF, 0x55, 0x55},
    {0xFF, 0x55, 0xFF},
    {0xFF, 0xFF, 0x55},
    {0xFF, 0xFF, 0xFF},
}};

/// The nearest xterm-256 colour to each of the adapter's 16.
inline constexpr std::array<std::uint8_t, 16> kXterm256 = {16,  19, 34, 37, 124, 127, 130, 248,
                                                           240, 63, 83, 87, 203, 207, 227, 231};

/// The adapter numbers blue as bit 0 where ANSI numbers red as bit 0: swap bits 0 and 2.
constexpr int AnsiColour(int colour) {
  return (colour & 0b1010) | ((colour & 1) << 2) | ((colour >> 2) & 1);
}

/// Perceived brightness of a colour, 0..255000.
constexpr int Luminance(Rgb c) {
  return 299 * c.r + 587 * c.g + 114 * c.b;
}
/// Perceived brightness of one of the adapter's colours, 0..255000.
constexpr int Luminance(int colour) {
  return Luminance(kCgaPalette[static_cast<std::size_t>(colour & 15)]);
}

}  // namespace kestrel
