/// \file
/// The PC keys by name: what the BIOS puts in the keyboard buffer for each.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "kestrel/pc/machine.h"

namespace kestrel::keys {

inline constexpr Key kUp = Key::Extended(72);     ///< Up arrow: 0, 72
inline constexpr Key kDown = Key::Extended(80);   ///< Down arrow: 0, 80
inline constexpr Key kLeft = Key::Extended(75);   ///< Left arrow: 0, 75
inline constexpr Key kRight = Key::Extended(77);  ///< Right arrow: 0, 77
inline constexpr Key kHome = Key::Extended(71);   ///< Home: 0, 71
inline constexpr Key kEnd = Key::Extended(79);    ///< End: 0, 79
inline constexpr Key kPgUp = Key::Extended(73);   ///< Page Up: 0, 73
inline constexpr Key kPgDn = Key::Extended(81);   ///< Page Down: 0, 81
inline constexpr Key kIns = Key::Extended(82);    ///< Insert: 0, 82
inline constexpr Key kDel = Key::Extended(83);    ///< Delete: 0, 83
inline constexpr Key kEnter = Key::Char(13);      ///< Enter: 13
inline constexpr Key kEscape = Key::Char(27);     ///< Escape: 27
inline constexpr Key kSpace = Key::Char(32);      ///< the space bar: 32
inline constexpr Key kTab = Key::Char(9);         ///< Tab: 9
inline constexpr Key kBackspace = Key::Char(8);   ///< Backspace: 8

/// F1..F10: scan codes 59..68.
constexpr Key Function(int n) {
  return Key::Extended(static_cast<std::uint8_t>(58 + n));
}

/// Ctrl+A..Ctrl+Z: characters 1..26. The letter in either case.
constexpr Key Ctrl(char letter) {
  return Key::Char(static_cast<std::uint8_t>((letter | 0x20) - 'a' + 1));
}

/// Alt+letter: the scan code of the letter's key on the PC keyboard's rows (Q..P 16..25,
/// A..L 30..38, Z..M 44..50). The letter in either case.
constexpr Key Alt(char letter) {
  constexpr std::array<std::uint8_t, 26> kScan = {30, 48, 46, 32, 18, 33, 34, 35, 23,
                                                  36, 37, 38, 50, 49, 24, 25, 16, 19,
                                                  31, 20, 22, 47, 17, 45, 21, 44};
  return Key::Extended(kScan[static_cast<std::size_t>((letter | 0x20) - 'a')]);
}

}  // namespace kestrel::keys
