// The PC keys by name: what the BIOS puts in the keyboard buffer for each.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "kestrel/machine.h"

namespace kestrel::keys {

inline constexpr Key kUp = Key::Extended(72), kDown = Key::Extended(80), kLeft = Key::Extended(75),
                     kRight = Key::Extended(77), kHome = Key::Extended(71),
                     kEnd = Key::Extended(79), kPgUp = Key::Extended(73), kPgDn = Key::Extended(81),
                     kIns = Key::Extended(82), kDel = Key::Extended(83);
inline constexpr Key kEnter = Key::Char(13), kEscape = Key::Char(27), kSpace = Key::Char(32),
                     kTab = Key::Char(9), kBackspace = Key::Char(8);

// F1..F10: scan codes 59..68.
constexpr Key Function(int n) {
  return Key::Extended(static_cast<std::uint8_t>(58 + n));
}

// Ctrl+A..Ctrl+Z: characters 1..26. The letter in either case.
constexpr Key Ctrl(char letter) {
  return Key::Char(static_cast<std::uint8_t>((letter | 0x20) - 'a' + 1));
}

// Alt+letter: the scan code of the letter's key on the PC keyboard's rows (Q..P 16..25,
// A..L 30..38, Z..M 44..50). The letter in either case.
constexpr Key Alt(char letter) {
  constexpr std::array<std::uint8_t, 26> kScan = {30, 48, 46, 32, 18, 33, 34, 35, 23,
                                                  36, 37, 38, 50, 49, 24, 25, 16, 19,
                                                  31, 20, 22, 47, 17, 45, 21, 44};
  return Key::Extended(kScan[static_cast<std::size_t>((letter | 0x20) - 'a')]);
}

}  // namespace kestrel::keys
