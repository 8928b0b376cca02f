/// \file
/// The shape pictures of the screen are drawn in. The PC's screen filled a 4:3 monitor, so its
/// dots were taller than wide; pictures of one pixel a dot (the default) are wider than the
/// screen was: 8-dot cells by 16.7%, 9-dot cells by 31.2%. Aspect::k4x3 stretches them back to
/// 4:3, ring included, with every row of the raster as tall as the next.
#pragma once

#include <optional>
#include <string_view>

namespace kestrel {

/// The shape of PNG snapshots, GIF recordings and the web page's canvas.
enum class Aspect {
  kSquare,  ///< one pixel a dot: 672x432 (8-dot cells) or 756x432 (9-dot) with the ring
  k4x3,     ///< stretched to 4:3 within 1%, as the monitor showed the screen
};

/// The aspect a name stands for ("square", "4:3"), if it is one.
std::optional<Aspect> AspectNamed(std::string_view name);
/// The name of an aspect: "square" or "4:3".
std::string_view NameOf(Aspect aspect);

/// A picture's size in pixels.
struct PictureSize {
  int width = 0;   ///< columns
  int height = 0;  ///< rows
};

/// Whole factors of a picture's pixels: each pixel of the raster becomes a block of columns x
/// rows pixels of its own colour.
struct PixelFactors {
  int columns = 1;  ///< pixels across for each of the raster's
  int rows = 1;     ///< pixels down for each of the raster's
};

/// The whole factors that give a raster of width x height pixels the aspect within 1% with the
/// fewest pixels: 1 x 1 for Aspect::kSquare; for 4:3, 6 x 7 for 672x432 (exactly 4:3) and
/// 10 x 13 for 756x432 (0.96% wider). GIF recordings are drawn so: no colour is added, and no
/// row or column is thicker than another.
PixelFactors WholeFactors(Aspect aspect, int width, int height);

/// The size of a PNG picture of a raster of width x height pixels: the raster's for
/// Aspect::kSquare; for 4:3 as wide as the raster and three quarters of that high (672x504,
/// 756x567), its rows scaled the "sharp bilinear" way: each row drawn the next whole number of
/// times up, then scaled down smoothly by area, so that every row weighs the same (7/6 or 21/16
/// rows) and only a row across a boundary mixes two colours.
PictureSize PngSize(Aspect aspect, int width, int height);

}  // namespace kestrel
