// The mouse tokens of key scripts (kestrel/run/keyscript.h): click:, press:, release:, move:
// and wheel:, read apart from the key tokens.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "kestrel/run/keyscript.h"

namespace kestrel {

// Whether a token begins with an action on a cell (click:, press:, release:, move:, any case):
// the comma after it, between its row and its column, belongs to it, and the script's tokenizer
// keeps the two together.
bool TakesACell(std::string_view token);

// What is wrong with a token meant as a mouse step (it begins with an action on a cell, or with
// wheel:) that is none, in words that name the whole token: the button unknown, the cell not
// ROW,COL, a row or column off the screen with the range. None for a token that means no mouse
// step, or is one.
std::optional<std::string> MouseTokenProblem(std::string_view token);

}  // namespace kestrel
