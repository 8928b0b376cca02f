// The console's key events as PC keys. The console's input records carry the PC keyboard's own
// scan codes, so the keys the BIOS gives an extended code for are taken by scan code, the rest
// by the character the console made of the key.
#include <windows.h>

#include <array>

#include "kestrel/pc/cp437.h"
#include "kestrel/pc/keys.h"
#include "kestrel/wincon/detail/console.h"

namespace kestrel::kestrel_internal {

namespace {

// The keys with an extended code (a zero character and the scan code): F1-F10 (59-68) and the
// cursor block, whose keys on the numeric pad have the same scan codes.
bool ExtendedScanCode(std::uint16_t scan) {
  constexpr std::array<std::uint16_t, 10> kCursorBlock = {71, 72, 73, 75, 77, 79, 80, 81, 82, 83};
  if (scan >= 59 && scan <= 68) return true;
  for (const std::uint16_t s : kCursorBlock) {
    if (s == scan) return true;
  }
  return false;
}

}  // namespace

std::optional<Key> ConsoleKey(bool key_down, std::uint16_t virtual_key, std::uint16_t scan_code,
                              char16_t character, std::uint32_t control_keys) {
  if (!key_down) return std::nullopt;
  const bool alt = (control_keys & (LEFT_ALT_PRESSED | RIGHT_ALT_PRESSED)) != 0;
  const bool ctrl = (control_keys & (LEFT_CTRL_PRESSED | RIGHT_CTRL_PRESSED)) != 0;
  // Alt and a letter; Ctrl with Alt is AltGr, which types a character of its own.
  if (alt && !ctrl && virtual_key >= 'A' && virtual_key <= 'Z') {
    return keys::Alt(static_cast<char>(virtual_key));
  }
  // The numeric pad's keys type digits with Num Lock on, and the cursor keys then.
  if (character == 0 || (control_keys & ENHANCED_KEY) != 0) {
    if (ExtendedScanCode(scan_code)) return Key::Extended(static_cast<std::uint8_t>(scan_code));
  }
  if (character == 0) return std::nullopt;
  if (character == 0x7F) return keys::kBackspace;  // Ctrl+Backspace
  if (character == '\n') return keys::kEnter;      // Ctrl+Enter
  if (character < 0x80) return Key::Char(static_cast<std::uint8_t>(character));
  if (character >= 0xD800 && character <= 0xDFFF) return std::nullopt;  // beyond code page 437
  const std::optional<std::uint8_t> code = UnicodeToCp437(character);
  if (!code) return std::nullopt;
  return Key::Char(*code);
}

}  // namespace kestrel::kestrel_internal
