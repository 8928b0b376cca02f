// Screen pictures: text, HTML, and PNG drawn with the console font, read back pixel by pixel.
#include "kestrel/pictures.h"

#include <png.h>
#include <unistd.h>

#include "kestrel/palette.h"
#include "kestrel/screen.h"
#include "support.h"

namespace kestrel::test {
namespace {

class Pictures : public MachineTest {
 protected:
  ScreenCells Cells() const { return machine.Page(); }
};

TEST_F(Pictures, TextIs25LinesOfGlyphs) {
  MakeBox(1, 1, 3, 5, 0x1F, 2);
  QPRINT(25, 78, "a<\xB0", 7);
  const std::string text = ScreenText(Cells());
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 25);
  EXPECT_EQ(text.substr(0, text.find('\n')), "╔═══╗" + std::string(75, ' '));
  EXPECT_EQ(text.substr(text.size() - 6), "a<░\n");
}

TEST_F(Pictures, HtmlCarriesTheColoursTheBorderAndTheBlink) {
  QPRINT(1, 1, "<&>", 0x9E);  // blinking yellow on blue
  const std::string html = ScreenHtml(Cells(), 4);
  EXPECT_NE(html.find("&lt;&amp;&gt;"), std::string::npos);
  EXPECT_NE(html.find("class=\"b\" style=\"color:#FFFF55;background:#0000AA\""), std::string::npos);
  EXPECT_NE(html.find("background:#AA0000}"), std::string::npos);  // the border
  EXPECT_NE(html.find("animation:blink 0.534s"), std::string::npos);
}

TEST(PsfFontLoad, MissingAndWrongFilesAreNamedInTheError) {
  try {
    PsfFont::Load("/nonexistent/font.psf");
    FAIL();
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find("/nonexistent/font.psf"), std::string::npos);
  }
  EXPECT_THROW(PsfFont::Load("/proc/self/status"), std::runtime_error);
}

TEST_F(Pictures, PngPixelsHaveTheColoursAndTheFontsGlyphs) {
  if (!std::filesystem::exists(kDefaultFontPath)) GTEST_SKIP() << "no console font installed";
  const PsfFont font = PsfFont::Load(kDefaultFontPath);
  MakeBox(3, 10, 4, 20, fnattr(14, 1), 2);   // yellow on blue, double frame
  QPRINT(5, 12, "A", fnattr(12, 4) | 0x80);  // blinking: drawn in its visible phase
  const auto path =
      std::filesystem::temp_directory_path() / ("kestrel-" + std::to_string(::getpid()) + ".png");
  WritePng(path, Cells(), 6, font);

  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  ASSERT_TRUE(png_image_begin_read_from_file(&image, path.c_str()));
  image.format = PNG_FORMAT_RGB;
  std::vector<std::uint8_t> rgb(PNG_IMAGE_SIZE(image));
  ASSERT_TRUE(png_image_finish_read(&image, nullptr, rgb.data(), 0, nullptr));
  std::filesystem::remove(path);
  const int h = font.height();
  ASSERT_EQ(image.width, 84u * 8);
  ASSERT_EQ(image.height, 27u * static_cast<unsigned>(h));
  auto pixel = [&](int x, int y) {
    const std::uint8_t* p =
        &rgb[static_cast<std::size_t>((y * static_cast<int>(image.width) + x) * 3)];
    return Rgb{p[0], p[1], p[2]};
  };
  EXPECT_EQ(pixel(0, 0), kCgaPalette[6]);  // the border ring
  EXPECT_EQ(pixel(671, 431), kCgaPalette[6]);
  // Each checked cell: its pixels are the foreground where the font's glyph has ink, else the
  // background.
  struct Cell {
    int row, col;
    std::uint8_t code;
    int fg, bg;
  };
  for (const Cell& c : std::vector<Cell>{{3, 10, 0xC9, 14, 1},
                                         {3, 29, 0xBB, 14, 1},
                                         {6, 10, 0xC8, 14, 1},
                                         {4, 10, 0xBA, 14, 1},
                                         {4, 11, ' ', 14, 1},
                                         {5, 12, 'A', 12, 4},
                                         {1, 1, ' ', 7, 0}}) {
    const std::uint8_t* glyph = font.Glyph(c.code);
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < 8; ++x) {
        const bool ink = (glyph[y] >> (7 - x)) & 1;
        const Rgb want = kCgaPalette[static_cast<std::size_t>(ink ? c.fg : c.bg)];
        ASSERT_EQ(pixel((c.col + 1) * 8 + x, c.row * h + y), want)
            << "cell " << c.row << "," << c.col << " pixel " << x << "," << y;
      }
    }
  }
  // The corner glyph really is a corner: ink in its middle rows, none in its top-left pixel.
  const std::uint8_t* corner = font.Glyph(0xC9);
  EXPECT_EQ(corner[0] & 0x80, 0);
  EXPECT_NE(corner[h / 2] | corner[h / 2 + 1], 0);
}

}  // namespace
}  // namespace kestrel::test
