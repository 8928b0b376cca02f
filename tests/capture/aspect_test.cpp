// Pictures in 4:3: their sizes at both cell widths, and the rows of a stretched PNG each as
// heavy as the next.
#include "kestrel/capture/aspect.h"

#include <png.h>
#include <unistd.h>

#include <cmath>
#include <vector>

#include "kestrel/capture/pictures.h"
#include "kestrel/capture/raster.h"
#include "support.h"

namespace kestrel::test {
namespace {

double FromFourThirds(int width, int height) {
  return static_cast<double>(width) / height / (4.0 / 3.0) - 1.0;
}

TEST(Aspect, NamesAndTheSizesOfPicturesAtBothCellWidths) {
  EXPECT_EQ(AspectNamed("4:3"), Aspect::k4x3);
  EXPECT_EQ(AspectNamed("square"), Aspect::kSquare);
  for (const char* no : {"", "4x3", "4:3 ", "16:9", "Square"})
    EXPECT_EQ(AspectNamed(no), std::nullopt);
  EXPECT_EQ(NameOf(Aspect::k4x3), "4:3");
  // The raster with the ring: 84 cells by 27 rows of a 16-row font.
  struct Case {
    int width, height;  // the raster
    int png_w, png_h;   // the PNG in 4:3
    int columns, rows;  // the GIF's whole factors in 4:3
  };
  for (const Case& c : {Case{672, 432, 672, 504, 6, 7}, Case{756, 432, 756, 567, 10, 13}}) {
    SCOPED_TRACE(c.width);
    const PictureSize png = PngSize(Aspect::k4x3, c.width, c.height);
    EXPECT_EQ(png.width, c.png_w);
    EXPECT_EQ(png.height, c.png_h);
    EXPECT_NEAR(FromFourThirds(png.width, png.height), 0, 0.01);
    const PixelFactors f = WholeFactors(Aspect::k4x3, c.width, c.height);
    EXPECT_EQ(f.columns, c.columns);
    EXPECT_EQ(f.rows, c.rows);
    EXPECT_NEAR(FromFourThirds(c.width * f.columns, c.height * f.rows), 0, 0.01);
    // Square: the raster's own pixels.
    EXPECT_EQ(PngSize(Aspect::kSquare, c.width, c.height).height, c.height);
    EXPECT_EQ(WholeFactors(Aspect::kSquare, c.width, c.height).rows, 1);
    EXPECT_EQ(WholeFactors(Aspect::kSquare, c.width, c.height).columns, 1);
  }
}

// A font of 16 rows whose glyph n + 1 (n 0..15) has ink in its row n alone, all across.
PsfFont OneRowFont() {
  std::vector<std::uint8_t> bytes = {0x36, 0x04, 0x00, 16};
  bytes.resize(4 + 256 * 16, 0);
  for (int n = 0; n < 16; ++n) bytes[4 + static_cast<std::size_t>(n + 1) * 16 + n] = 0xFF;
  return PsfFont::Parse(bytes, "one-row font");
}

TEST(Aspect, EveryRowOfAStretchedPngWeighsTheSameAndOnlyRowsAcrossABoundaryMix) {
  // Every screen column c shows glyph c % 16 + 1, white on black, so that every pixel row of the
  // screen is the one inked row of some cell: the ink each row gives the picture, summed down its
  // column, is how many output rows it takes, and that must be the same for every row.
  const PsfFont font = OneRowFont();
  ScreenCells cells;
  for (std::size_t i = 0; i < cells.size(); ++i) {
    cells[i] = static_cast<std::uint16_t>(0x0F00 | ((i % 80) % 16 + 1));
  }
  for (const int cell_width : {8, 9}) {
    SCOPED_TRACE(cell_width);
    const auto path = std::filesystem::temp_directory_path() /
                      ("kestrel-aspect-" + std::to_string(::getpid()) + ".png");
    WritePng(path, cells, 0, font, cell_width, LinkAtPath::kFollow, Aspect::k4x3);
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    ASSERT_TRUE(png_image_begin_read_from_file(&image, path.string().c_str()));
    image.format = PNG_FORMAT_GRAY;
    std::vector<std::uint8_t> grey(PNG_IMAGE_SIZE(image));
    ASSERT_TRUE(png_image_finish_read(&image, nullptr, grey.data(), 0, nullptr));
    std::filesystem::remove(path);
    const int width = 84 * cell_width, height = 27 * 16;
    ASSERT_EQ(static_cast<int>(image.width), width);
    ASSERT_EQ(static_cast<int>(image.height), PngSize(Aspect::k4x3, width, height).height);
    const double share = static_cast<double>(image.height) / height;  // 7/6 or 21/16
    for (int col = 0; col < 16; ++col) {
      const int x = (2 + col) * cell_width;  // the first dot of screen column col + 1
      for (int row = 0; row < 25; ++row) {
        // The output rows the inked row of this cell touches: its ink and no other's, as the
        // inked rows of the cells above and below are 16 rows away.
        const int inked = 16 + 16 * row + col;
        const int top = static_cast<int>(std::floor(inked * share));
        const int bottom = static_cast<int>(std::ceil((inked + 1) * share));
        double ink = 0;
        int mixed = 0;
        for (int y = top; y < bottom; ++y) {
          const int v = grey[static_cast<std::size_t>(y) * image.width + x];
          ink += v / 255.0;
          mixed += v != 0 && v != 255;
        }
        EXPECT_NEAR(ink, share, 0.01) << "screen row " << row + 1 << ", glyph row " << col;
        EXPECT_LE(mixed, 2) << "screen row " << row + 1 << ", glyph row " << col;
      }
    }
  }
}

}  // namespace
}  // namespace kestrel::test
