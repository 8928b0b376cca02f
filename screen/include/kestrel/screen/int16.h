/// \file
/// 16-bit integer arithmetic: the toolkit's integers are 16-bit signed and wrap as such.
#pragma once

#include <cstdint>

namespace kestrel {

/// The low 16 bits of v as a signed 16-bit integer.
constexpr std::int16_t I16(int v) {
  return static_cast<std::int16_t>(v);
}

}  // namespace kestrel
