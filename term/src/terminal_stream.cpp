/*
 * Tells whether a terminal type is, in any letter case, one of a few fixed names.
 */
#include "kestrel/term/terminal_stream.h"

#include <array>
#include <cctype>

namespace kestrel {

bool IsBbsTerminal(std::string_view type) {
  static constexpr std::array<std::string_view, 4> kNames = {"ansi", "ansi-bbs", "syncterm",
                                                             "pcansi"};
  for (const std::string_view name : kNames) {
    if (name.size() != type.size()) continue;
    bool same = true;
    for (std::size_t i = 0; i < name.size() && same; ++i) {
      // Only type is folded, so kNames must stay lower case; the cast keeps negative chars valid
      // for tolower.
      same = std::tolower(static_cast<unsigned char>(type[i])) == name[i];
    }
    if (same) return true;
  }
  return false;
}

}  // namespace kestrel
