#include "kestrel/capture/aspect.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "stretch.h"

namespace kestrel {

std::optional<Aspect> AspectNamed(std::string_view name) {
  if (name == "square") return Aspect::kSquare;
  if (name == "4:3") return Aspect::k4x3;
  return std::nullopt;
}

std::string_view NameOf(Aspect aspect) {
  return aspect == Aspect::k4x3 ? "4:3" : "square";
}

namespace {

// How far a picture of width x height may be from 4:3 (as a share of 4:3).
constexpr double kTolerance = 0.01;

double FromFourThirds(double width, double height) {
  return std::abs(width / height / (4.0 / 3.0) - 1.0);
}

}  // namespace

PixelFactors WholeFactors(Aspect aspect, int width, int height) {
  if (aspect == Aspect::kSquare || width <= 0 || height <= 0) return {};
  // The rows' factor over the columns' that makes 4:3 exactly; the fewest columns for which a
  // whole number of rows comes within the tolerance.
  const double ratio = width * 3.0 / (height * 4.0);
  for (int columns = 1;; ++columns) {
    const int rows = static_cast<int>(std::lround(columns * ratio));
    if (rows >= 1 && FromFourThirds(static_cast<double>(width) * columns,
                                    static_cast<double>(height) * rows) <= kTolerance) {
      return {columns, rows};
    }
  }
}

PictureSize PngSize(Aspect aspect, int width, int height) {
  if (aspect == Aspect::kSquare) return {width, height};
  return {width, (width * 3 + 2) / 4};
}

std::vector<std::uint8_t> StretchRows(std::span<const std::uint8_t> rgba, int width, int height,
                                      int to_height) {
  const std::size_t row = static_cast<std::size_t>(width) * 4;
  std::vector<std::uint8_t> out(row * static_cast<std::size_t>(to_height));
  // Sharp bilinear: the raster's rows drawn k times each (k the next whole factor up), and
  // that picture sampled linearly at each output row's centre. Only an output row that falls
  // across two rows of the raster mixes them; every raster row weighs the same. In whole
  // numbers (units of 1 / (2 * to_height) of a row of the k-fold picture), so that the pixels
  // are the same on every machine.
  const std::int64_t h = height, to = to_height;
  const std::int64_t k = (to + h - 1) / h;
  const std::int64_t tall = k * h;  // rows of the k-fold picture
  const std::int64_t unit = 2 * to;
  for (std::int64_t y = 0; y < to; ++y) {
    std::int64_t at = (2 * y + 1) * tall - to;  // the centre, in units
    at = std::max<std::int64_t>(0, std::min(at, (tall - 1) * unit));
    const std::int64_t i = at / unit, f = at % unit;
    const std::uint8_t* a = rgba.data() + static_cast<std::size_t>(i / k) * row;
    const std::uint8_t* b =
        rgba.data() + static_cast<std::size_t>(std::min(i + 1, tall - 1) / k) * row;
    std::uint8_t* o = out.data() + static_cast<std::size_t>(y) * row;
    if (a == b || f == 0) {
      std::copy_n(a, row, o);
      continue;
    }
    for (std::size_t x = 0; x < row; ++x) {
      o[x] = static_cast<std::uint8_t>((a[x] * (unit - f) + b[x] * f + unit / 2) / unit);
    }
  }
  return out;
}

}  // namespace kestrel
