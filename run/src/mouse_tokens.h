// The mouse tokens of key scripts (kestrel/run/keyscript.h): click:, press:, release:, move:
// and wheel:, read apart from the key tokens.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>
#include <vector>

#include "kestrel/run/keyscript.h"

namespace kestrel {

// The mouse step that tokens[i] begins, if any. A token cut off at the comma between its row
// and column is read with the token after it when only that comma stands between them; i then
// moves on to that token.
std::optional<ScriptStep> MouseStepAt(const std::vector<std::string_view>& tokens, std::size_t& i);

}  // namespace kestrel
