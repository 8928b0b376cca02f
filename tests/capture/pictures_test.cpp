// Screen pictures: text, HTML, and PNG drawn with the console font, read back pixel by pixel.
#include "kestrel/capture/pictures.h"

#include <png.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <fstream>

#include "cga_reference.h"
#include "kestrel/screen/screen.h"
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

// A PSF2 font's bytes: the header with these fields, then data_bytes bytes of glyph rows.
std::vector<std::uint8_t> Psf2(std::uint32_t header, std::uint32_t count, std::uint32_t charsize,
                               std::uint32_t height, std::uint32_t width, std::size_t data_bytes) {
  std::vector<std::uint8_t> d;
  for (const std::uint32_t v : {0x864AB572u, 0u, header, 0u, count, charsize, height, width}) {
    for (int i = 0; i < 4; ++i) d.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  }
  d.resize(std::max<std::size_t>(d.size(), header), 0);
  for (std::size_t i = 0; i < data_bytes; ++i) d.push_back(static_cast<std::uint8_t>(i * 7));
  return d;
}

TEST(PsfFontParse, EveryHeaderFieldIsCheckedAgainstTheData) {
  struct Case {
    const char* name;
    std::vector<std::uint8_t> bytes;
    const char* error;  // nullptr: accepted
  };
  const std::vector<Case> cases = {
      {"psf2", Psf2(32, 256, 16, 16, 8, 256 * 16), nullptr},
      {"psf2 with a longer header", Psf2(40, 256, 16, 16, 8, 256 * 16), nullptr},
      {"psf2 one byte a glyph, 16 rows", Psf2(32, 256, 1, 16, 8, 256), "does not match"},
      {"psf2 no glyphs", Psf2(32, 0, 16, 16, 8, 0), "number of glyphs"},
      {"psf2 four billion glyphs", Psf2(32, 0xFFFFFFFFu, 16, 16, 8, 16), "number of glyphs"},
      {"psf2 one glyph", Psf2(32, 1, 16, 16, 8, 16), nullptr},
      {"psf2 glyphs cut short", Psf2(32, 256, 16, 16, 8, 255 * 16), "cut short"},
      {"psf2 height 0", Psf2(32, 256, 0, 0, 8, 0), "height"},
      {"psf2 height 4096", Psf2(32, 1, 4096, 4096, 8, 4096), "height"},
      {"psf2 9 wide", Psf2(32, 256, 32, 16, 9, 256 * 32), "8 pixels wide"},
      {"psf2 header cut short", {0x72, 0xB5, 0x4A, 0x86, 0, 0}, "header is cut short"},
      {"psf1",
       [] {
         std::vector<std::uint8_t> d = {0x36, 0x04, 0, 16};
         d.resize(4 + 256 * 16, 0x18);
         return d;
       }(),
       nullptr},
      {"psf1 height 0", {0x36, 0x04, 0, 0}, "height"},
      {"psf1 glyphs cut short", {0x36, 0x04, 0, 16, 1, 2, 3}, "cut short"},
      {"not a font", {'h', 'e', 'l', 'l', 'o'}, "not a PSF console font"},
      {"nothing", {}, "not a PSF console font"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      const PsfFont font = PsfFont::Parse(c.bytes, "test.psf");
      EXPECT_EQ(c.error, nullptr) << "accepted";
      for (int code = 0; code < 256; ++code) (void)font.Glyph(static_cast<std::uint8_t>(code))[0];
    } catch (const std::runtime_error& e) {
      ASSERT_NE(c.error, nullptr) << e.what();
      EXPECT_NE(std::string(e.what()).find(c.error), std::string::npos) << e.what();
      EXPECT_NE(std::string(e.what()).find("test.psf"), std::string::npos) << e.what();
    }
  }
  // A header whose size runs past the data is refused.
  std::vector<std::uint8_t> d = Psf2(32, 1, 16, 16, 8, 16);
  d[8] = 0xFF;
  d[9] = 0xFF;
  EXPECT_THROW(PsfFont::Parse(d, "x"), std::runtime_error);
}

// A font whose 512 glyphs are not in code page 437 order: glyph g holds the two bytes of g, and
// its Unicode table puts code c (1..255) at glyph 256 + (7c + 3) mod 256, each entry after a
// character code page 437 lacks; the lower glyphs list nothing or only sequences (a letter and
// a combining accent), which stand for no single character.
struct TableFont {
  static int GlyphOf(int code) { return 256 + (7 * code + 3) % 256; }
  static std::vector<std::vector<char32_t>> Entries(int glyph) {
    if (glyph == 5) return {{U'A', 0x0301}, {U'e', 0x0301}};  // sequences only
    if (glyph < 256) return {};
    for (int code = 1; code < 256; ++code) {
      if (GlyphOf(code) == glyph)
        return {{0x2603}, {Cp437ToUnicode(static_cast<std::uint8_t>(code))}};
    }
    return {};
  }
  static void Utf8(std::vector<std::uint8_t>& d, char32_t u) {
    if (u < 0x80) {
      d.push_back(static_cast<std::uint8_t>(u));
    } else if (u < 0x800) {
      d.push_back(static_cast<std::uint8_t>(0xC0 | u >> 6));
      d.push_back(static_cast<std::uint8_t>(0x80 | (u & 0x3F)));
    } else {
      d.push_back(static_cast<std::uint8_t>(0xE0 | u >> 12));
      d.push_back(static_cast<std::uint8_t>(0x80 | (u >> 6 & 0x3F)));
      d.push_back(static_cast<std::uint8_t>(0x80 | (u & 0x3F)));
    }
  }
  // PSF1: mode 0x03 (512 glyphs, a table), two bytes a glyph, the table in UCS-2 with 0xFFFE
  // before sequences and 0xFFFF after each glyph's entries.
  static std::vector<std::uint8_t> Psf1() {
    std::vector<std::uint8_t> d = {0x36, 0x04, 0x03, 2};
    for (int g = 0; g < 512; ++g) {
      d.push_back(static_cast<std::uint8_t>(g));
      d.push_back(static_cast<std::uint8_t>(g >> 8));
    }
    const auto u16 = [&](unsigned v) {
      d.push_back(static_cast<std::uint8_t>(v));
      d.push_back(static_cast<std::uint8_t>(v >> 8));
    };
    for (int g = 0; g < 512; ++g) {
      for (const auto& entry : Entries(g)) {
        if (entry.size() > 1) u16(0xFFFE);
        for (const char32_t u : entry) u16(u);
      }
      u16(0xFFFF);
    }
    return d;
  }
  // PSF2 with the same glyphs and the table in UTF-8, 0xFE before sequences, 0xFF after each.
  static std::vector<std::uint8_t> Psf2WithTable() {
    std::vector<std::uint8_t> d = Psf2(32, 512, 2, 2, 8, 0);
    d[12] = 1;  // flags: a Unicode table
    for (int g = 0; g < 512; ++g) {
      d.push_back(static_cast<std::uint8_t>(g));
      d.push_back(static_cast<std::uint8_t>(g >> 8));
    }
    for (int g = 0; g < 512; ++g) {
      for (const auto& entry : Entries(g)) {
        if (entry.size() > 1) d.push_back(0xFE);
        for (const char32_t u : entry) Utf8(d, u);
      }
      d.push_back(0xFF);
    }
    return d;
  }
};

TEST(PsfFontParse, AUnicodeTablePlacesEveryCodeOnItsGlyph) {
  const std::pair<const char*, std::vector<std::uint8_t>> fonts[] = {
      {"psf1", TableFont::Psf1()}, {"psf2", TableFont::Psf2WithTable()}};
  for (const auto& [kind, bytes] : fonts) {
    SCOPED_TRACE(kind);
    const PsfFont font = PsfFont::Parse(bytes, "table.psf");
    ASSERT_EQ(font.height(), 2);
    const auto glyph_of = [&](int code) {
      const std::uint8_t* g = font.Glyph(static_cast<std::uint8_t>(code));
      return g[0] | g[1] << 8;
    };
    for (int code = 1; code < 256; ++code) {
      ASSERT_EQ(glyph_of(code), TableFont::GlyphOf(code)) << "code " << code;
    }
    EXPECT_EQ(glyph_of(0), TableFont::GlyphOf(32));  // code 0 shows the blank
  }
}

TEST(PsfFontLoad, FilesPastAnyConsoleFontsSizeAreRefusedUnread) {
  const auto dir = std::filesystem::temp_directory_path();
  const auto big = dir / "kestrel-big-font.psf";
  const auto bomb = dir / "kestrel-bomb-font.psf.gz";
  std::ofstream(big, std::ios::binary) << std::string(PsfFont::kLargestFontFile + 1, '\0');
  {
    gzFile gz = gzopen(bomb.string().c_str(), "wb9");
    const std::string zeros(1 << 16, '\0');
    for (int i = 0; i < 40; ++i) gzwrite(gz, zeros.data(), static_cast<unsigned>(zeros.size()));
    gzclose(gz);
  }
  ASSERT_LT(std::filesystem::file_size(bomb), PsfFont::kLargestFontFile);
  const std::pair<std::filesystem::path, const char*> cases[] = {
#ifdef _WIN32
      {dir, "not a regular file"},
#else
      {"/dev/zero", "not a regular file"},
#endif
      {big, "larger than 1 MiB"},
      {bomb, "unpacks to more than 1 MiB"},
  };
  for (const auto& [path, error] : cases) {
    try {
      PsfFont::Load(path);
      ADD_FAILURE() << path << " accepted";
    } catch (const std::runtime_error& e) {
      EXPECT_NE(std::string(e.what()).find(error), std::string::npos) << e.what();
    }
  }
  std::filesystem::remove(big);
  std::filesystem::remove(bomb);
}

// The default font is the console font, glyph for glyph, wherever it comes from: read from its
// path, or, in the Windows build (Windows has no console fonts to read), built into the library.
TEST(DefaultFont, IsTheConsoleFontGlyphForGlyph) {
#ifdef _WIN32
  EXPECT_EQ(DefaultFontSource(), "default8x16.psf.gz, built in");
#endif
  if (!std::filesystem::exists(kDefaultFontPath)) GTEST_SKIP() << "no console font installed";
  const PsfFont file = PsfFont::Load(kDefaultFontPath), font = DefaultFont();
  ASSERT_EQ(font.height(), file.height());
  for (int code = 0; code < 256; ++code) {
    const auto c = static_cast<std::uint8_t>(code);
    ASSERT_TRUE(std::equal(font.Glyph(c), font.Glyph(c) + font.height(), file.Glyph(c)))
        << "code " << code;
  }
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
  ASSERT_TRUE(png_image_begin_read_from_file(&image, path.string().c_str()));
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
  EXPECT_EQ(pixel(0, 0), CgaRgb(6));  // the border ring
  EXPECT_EQ(pixel(671, 431), CgaRgb(6));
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
        const Rgb want = CgaRgb(ink ? c.fg : c.bg);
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
