/// \file
/// Turns the bytes a terminal sends into PC keys: the CSI and SS3 forms of the arrows, Home, End,
/// PgUp, PgDn, Ins, Del and F1..F10; CR or LF as Enter; DEL as Backspace; a lone ESC as Escape
/// once 25 ms pass with nothing after it; ESC and a letter as Alt and that letter; control
/// characters as themselves; UTF-8 as its code page 437 character, or nothing where there is
/// none. Unknown or broken sequences are dropped; nothing ever waits for more than 25 ms.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kestrel/pc/machine.h"

namespace kestrel {

/// The terminal's bytes in, PC keys out.
class InputParser {
 public:
  static constexpr std::int64_t kEscapeTimeoutUs = 25'000;  ///< a lone ESC is Escape after this

  /// Bytes read at now_us (any steady clock in microseconds); returns the keys they complete.
  std::vector<Key> Feed(std::string_view bytes, std::int64_t now_us);
  /// The keys that time alone completes: an ESC, or the start of a sequence, left alone 25 ms.
  std::vector<Key> Expire(std::int64_t now_us);
  /// True while bytes wait for more (or for the timeout) to complete a key.
  bool Pending() const { return !pending_.empty(); }
  /// When Expire will settle the bytes that wait (in Feed's clock), if any wait.
  std::optional<std::int64_t> ExpiresAt() const {
    if (pending_.empty()) return std::nullopt;
    return pending_since_ + kEscapeTimeoutUs;
  }

 private:
  /// Parses pending_ as far as it can; with finish, incomplete sequences are settled as well.
  void Parse(std::vector<Key>& out, bool finish);

  std::string pending_;
  std::int64_t pending_since_ = 0;
};

}  // namespace kestrel
