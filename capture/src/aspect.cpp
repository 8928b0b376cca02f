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
  // The rows drawn k times each (k the next whole factor up), then that picture scaled down to
  // to_height by the share of each output row that each of its rows covers. Every row of the
  // picture then weighs exactly to_height / height output rows, however the rows fall (a linear
  // sampling of the k-fold picture would make rows up to a quarter heavier than others), and an
  // output row mixes two rows only where a boundary between them falls inside it. In whole
  // numbers (units of 1 / to_height of a row of the picture, which is also the k-fold one
  // summed), so that the pixels are the same on every machine.
  const std::int64_t h = height, to = to_height;
  for (std::int64_t y = 0; y < to; ++y) {
    const std::int64_t top = y * h, bottom = top + h;  // the output row, in units
    const std::int64_t j = std::min(top / to, h - 1);
    const std::int64_t next = std::min(j + 1, h - 1);
    const std::int64_t below =
        std::max<std::int64_t>(0, bottom - (j + 1) * to);  // row next's share
    const std::uint8_t* a = rgba.data() + static_cast<std::size_t>(j) * row;
    const std::uint8_t* b = rgba.data() + static_cast<std::size_t>(next) * row;
    std::uint8_t* o = out.data() + static_cast<std::size_t>(y) * row;
    if (below == 0 || next == j) {
      std::copy_n(a, row, o);
      continue;
    }
    for (std::size_t x = 0; x < row; ++x) {
      o[x] = static_cast<std::uint8_t>((a[x] * (h - below) + b[x] * below + h / 2) / h);
    }
  }
  return out;
}

}  // namespace kestrel
