// Small helpers that the tour's sections share.
#pragma once

#include <cstdint>

#include "kestrel/kestrel.h"

namespace kestrel::tour {

// The nearest whole number to scale x Random(), halves to even: 0..scale, the ends half as often.
inline std::int16_t RandomOffset(int scale) {
  return static_cast<std::int16_t>(RoundHalfEven(scale * Random()));
}

inline void RemoveWindows(int count) {
  for (int i = 0; i < count; ++i) RemoveWindow();
}

}  // namespace kestrel::tour
