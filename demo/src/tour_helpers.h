// Small helpers that the tour's sections share.
#pragma once

#include <cstdint>

#include "kestrel/kestrel.h"

namespace demo::tour {

// The nearest whole number to scale x Random(), halves to even: 0..scale, the ends half as often.
inline std::int16_t RandomOffset(int scale) {
  return static_cast<std::int16_t>(kestrel::RoundHalfEven(scale * kestrel::Random()));
}

inline void RemoveWindows(int count) {
  for (int i = 0; i < count; ++i) kestrel::RemoveWindow();
}

}  // namespace demo::tour
