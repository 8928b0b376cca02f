// The rows of a picture stretched evenly, for the PNG pictures of Aspect::k4x3.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace kestrel {

// The RGBA picture rgba, width x height, as width x to_height (to_height >= height): each row
// drawn the next whole number of times up, then scaled down smoothly by area ("sharp bilinear"
// with an even filter), so that every row of the picture weighs the same.
std::vector<std::uint8_t> StretchRows(std::span<const std::uint8_t> rgba, int width, int height,
                                      int to_height);

}  // namespace kestrel
