// Animated GIF recordings, read back with giflib's decoder and composed frame by frame as a
// viewer shows them: at every moment the picture is the raster of the adapter's frame of that
// moment, and in every pause it is the PNG snapshot's picture, pixel for pixel.
#include "kestrel/capture/gif_recording.h"

#include <gif_lib.h>
#include <png.h>
#include <unistd.h>

#include <array>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>

#include "cga_reference.h"
#include "demo/demo.h"
#include "kestrel/pc/console.h"
#include "kestrel/run/keyscript.h"
#include "kestrel/run/run.h"
#include "kestrel/screen/screen.h"
#include "support.h"

namespace kestrel::test {
namespace {

// A GIF as a viewer plays it: each frame's whole picture (colour indices into the CGA palette)
// and when it is shown, in hundredths of a second from the start.
struct Played {
  int width = 0, height = 0;
  std::vector<std::vector<std::uint8_t>> pictures;
  std::vector<std::int64_t> starts;  // starts[k]: frame k shown from then on
  std::int64_t end = 0;              // when the last frame ends
  bool loops = false;
};

// The palette number of a colour, 255 for one not in the palette.
std::uint8_t IndexOf(const std::uint8_t* rgb) {
  for (std::size_t c = 0; c < 16; ++c) {
    if (CgaRgb(static_cast<int>(c)) == Rgb{rgb[0], rgb[1], rgb[2]})
      return static_cast<std::uint8_t>(c);
  }
  return 255;  // a colour not in the palette
}

Played Play(const std::filesystem::path& path) {
  int error = 0;
  GifFileType* gif = DGifOpenFileName(path.string().c_str(), &error);
  if (gif == nullptr) throw std::runtime_error(GifErrorString(error));
  if (DGifSlurp(gif) != GIF_OK) throw std::runtime_error(GifErrorString(gif->Error));
  Played p;
  p.width = gif->SWidth;
  p.height = gif->SHeight;
  // The table holds the 16 colours, each once, in the order the encoder likes: a pixel's value
  // is read as the colour number of its entry.
  const ColorMapObject* map = gif->SColorMap;
  std::array<std::uint8_t, 256> number;
  number.fill(255);
  EXPECT_NE(map, nullptr);
  if (map != nullptr) {
    EXPECT_EQ(map->ColorCount, 16);
    unsigned seen = 0;
    for (std::size_t i = 0; i < static_cast<std::size_t>(map->ColorCount) && i < 256; ++i) {
      const GifColorType c = map->Colors[i];
      const std::uint8_t rgb[3] = {c.Red, c.Green, c.Blue};
      number[i] = IndexOf(rgb);
      EXPECT_NE(number[i], 255) << "entry " << i;
      if (number[i] < 16) seen |= 1u << number[i];
    }
    EXPECT_EQ(seen, 0xFFFFu);  // every colour once
  }
  // giflib keeps the extensions before an image with the image.
  if (gif->ImageCount > 0) {
    const SavedImage& first = gif->SavedImages[0];
    for (int e = 0; e + 1 < first.ExtensionBlockCount; ++e) {
      const ExtensionBlock& b = first.ExtensionBlocks[e];
      if (b.Function == APPLICATION_EXT_FUNC_CODE && b.ByteCount == 11 &&
          std::memcmp(b.Bytes, "NETSCAPE2.0", 11) == 0) {
        p.loops = true;
      }
    }
  }
  std::vector<std::uint8_t> canvas(static_cast<std::size_t>(p.width) * p.height, 255);
  std::int64_t t = 0;
  for (int i = 0; i < gif->ImageCount; ++i) {
    const SavedImage& image = gif->SavedImages[i];
    GraphicsControlBlock gcb{};
    EXPECT_EQ(DGifSavedExtensionToGCB(gif, i, &gcb), GIF_OK);
    EXPECT_EQ(gcb.DisposalMode, DISPOSE_DO_NOT);
    EXPECT_GE(gcb.DelayTime, GifRecorder::kShortestDelay) << "frame " << i;
    const GifImageDesc& d = image.ImageDesc;
    EXPECT_GE(d.Left, 0);
    EXPECT_LE(d.Left + d.Width, p.width);
    EXPECT_LE(d.Top + d.Height, p.height);
    for (int y = 0; y < d.Height; ++y) {
      for (int x = 0; x < d.Width; ++x) {
        const std::uint8_t v = image.RasterBits[y * d.Width + x];
        if (v != gcb.TransparentColor) {
          canvas[static_cast<std::size_t>(d.Top + y) * p.width + d.Left + x] = number[v];
        }
      }
    }
    p.pictures.push_back(canvas);
    p.starts.push_back(t);
    t += gcb.DelayTime;
  }
  p.end = t;
  DGifCloseFile(gif, &error);
  return p;
}

// The raster's pixels in area as palette indices, into out (the whole raster's size).
void Index(const Raster& raster, const Raster::Area& area, std::vector<std::uint8_t>& out) {
  const auto px = raster.pixels();
  out.resize(px.size() / 4);
  for (int y = area.y; y < area.y + area.height; ++y) {
    for (int x = area.x; x < area.x + area.width; ++x) {
      const auto at = static_cast<std::size_t>(y) * raster.width() + x;
      out[at] = IndexOf(&px[at * 4]);
    }
  }
}
std::vector<std::uint8_t> Indices(const Raster& raster) {
  std::vector<std::uint8_t> out;
  Index(raster, {0, 0, raster.width(), raster.height()}, out);
  return out;
}

// A PNG file's pixels as palette indices.
std::vector<std::uint8_t> PngIndices(const std::filesystem::path& path, int& width) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, path.string().c_str()))
    throw std::runtime_error("png");
  image.format = PNG_FORMAT_RGB;
  std::vector<std::uint8_t> rgb(PNG_IMAGE_SIZE(image));
  png_image_finish_read(&image, nullptr, rgb.data(), 0, nullptr);
  width = static_cast<int>(image.width);
  std::vector<std::uint8_t> out;
  for (std::size_t i = 0; i < rgb.size(); i += 3) out.push_back(IndexOf(&rgb[i]));
  return out;
}

std::filesystem::path TempPath(const std::string& name) {
  return std::filesystem::temp_directory_path() /
         ("kestrel-gif-" + std::to_string(::getpid()) + "-" + name);
}

class Gif : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::filesystem::exists(kDefaultFontPath)) GTEST_SKIP() << "no console font installed";
    font_ = PsfFont::Load(kDefaultFontPath);
  }
  std::optional<PsfFont> font_;
};

Frame Screen(std::uint16_t fill, std::uint8_t border) {
  Frame f;
  f.cells.fill(fill);
  f.border = border;
  return f;
}

TEST_F(Gif, FramesStartAtTheirTimeRoundedAndCloseChangesAreShownTogether) {
  const auto path = TempPath("times.gif");
  Frame a = Screen(0x1720, 1);  // blanks on blue
  Frame b = a;
  b.cells[0] = 0x1E41;  // 'A' yellow on blue at row 1, column 1
  Frame c = b;
  c.cells[81] = 0x1E42;  // 'B' at row 2, column 2
  Frame d = c;
  d.border = 4;
  {
    GifRecorder gif(path, *font_, 8);
    gif.AtFrame(a, 0.0167);  // the first picture stands from the start
    gif.AtFrame(a, 0.0334);  // nothing changed: no frame
    gif.AtFrame(b, 0.504);   // at 50 hundredths
    gif.AtFrame(c, 0.514);   // 1 hundredth later: shown with b
    gif.AtFrame(d, 0.996);   // the border: at 100
    gif.Finish(d, 2.004);    // shown until 200
  }
  const Played p = Play(path);
  std::filesystem::remove(path);
  EXPECT_TRUE(p.loops);
  EXPECT_EQ(p.width, 84 * 8);
  EXPECT_EQ(p.height, 27 * font_->height());
  ASSERT_EQ(p.starts, (std::vector<std::int64_t>{0, 50, 100}));
  EXPECT_EQ(p.end, 200 + 300);  // and the last frame held for the default 3 s
  Raster expect(*font_, 8);
  expect.Draw(a);
  EXPECT_EQ(p.pictures[0], Indices(expect));
  expect.Draw(c);
  EXPECT_EQ(p.pictures[1], Indices(expect));
  expect.Draw(d);
  EXPECT_EQ(p.pictures[2], Indices(expect));
}

TEST_F(Gif, InFourThirdsEveryPixelIsABlockOfWholeFactorsOfItsOwnColour) {
  // Each raster pixel becomes columns x rows pixels of the palette's colour: no colour added,
  // every row and column as thick as the next, the picture 4:3 within 1%.
  struct Case {
    int cell_width, columns, rows;
  };
  for (const Case& c : {Case{8, 6, 7}, Case{9, 10, 13}}) {
    SCOPED_TRACE(c.cell_width);
    const auto path = TempPath("aspect.gif");
    Frame a = Screen(0x1720, 1);
    Frame b = a;
    b.cells[80 * 12 + 40] = 0x4EC5;  // a line-drawing cross, yellow on red, mid-screen
    b.border = 4;
    {
      GifRecorder gif(path, *font_, c.cell_width, 0, Aspect::k4x3);
      gif.AtFrame(a, 0);
      gif.Finish(b, 0.5);
    }
    const Played p = Play(path);
    std::filesystem::remove(path);
    Raster expect(*font_, c.cell_width);
    EXPECT_EQ(p.width, expect.width() * c.columns);
    EXPECT_EQ(p.height, expect.height() * c.rows);
    EXPECT_NEAR(static_cast<double>(p.width) / p.height / (4.0 / 3.0), 1.0, 0.01);
    ASSERT_EQ(p.pictures.size(), 2u);
    for (int k = 0; k < 2; ++k) {
      expect.Draw(k == 0 ? a : b);
      const std::vector<std::uint8_t> want = Indices(expect);
      std::size_t wrong = 0;
      for (int y = 0; y < p.height; ++y) {
        for (int x = 0; x < p.width; ++x) {
          wrong += p.pictures[k][static_cast<std::size_t>(y) * p.width + x] !=
                   want[static_cast<std::size_t>(y / c.rows) * expect.width() + x / c.columns];
        }
      }
      EXPECT_EQ(wrong, 0u) << "frame " << k;
    }
  }
}

TEST_F(Gif, BlinkIsShownInItsPhasesAndNineDotCellsJoinLineDrawing) {
  const auto path = TempPath("blink.gif");
  Frame on = Screen(0x0720, 0);
  on.cells[0] = static_cast<std::uint16_t>(0x9E00 | 'X');  // blinking yellow on blue
  on.cells[1] = 0x07C4;                                    // ─ joins the next cell
  on.cells[2] = 0x0741;                                    // A does not
  Frame off = on;
  off.blink_on = false;
  {
    GifRecorder gif(path, *font_, 9);
    gif.AtFrame(on, 0.0);
    gif.AtFrame(off, 0.267);
    gif.Finish(off, 0.534);
  }
  const Played p = Play(path);
  std::filesystem::remove(path);
  ASSERT_EQ(p.pictures.size(), 2u);
  EXPECT_EQ(p.starts[1], 27);
  EXPECT_EQ(p.end, 53 + 300);
  EXPECT_EQ(p.width, 84 * 9);
  const int h = font_->height();
  auto at = [&](int k, int x, int y) {
    return p.pictures[k][static_cast<std::size_t>(y) * p.width + x];
  };
  // Row 1 of the screen stands on glyph row 1 (the ring above it); column 1 after 2 ring cells.
  const int y0 = h, x0 = 2 * 9;
  const std::uint8_t* x_glyph = font_->Glyph('X');
  int ink = 0;
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < 8; ++x) {
      const bool dot = (x_glyph[y] >> (7 - x)) & 1;
      ink += dot;
      EXPECT_EQ(at(0, x0 + x, y0 + y), dot ? 14 : 1);
      EXPECT_EQ(at(1, x0 + x, y0 + y), 1);  // the off phase: the background only
    }
    EXPECT_EQ(at(0, x0 + 8, y0 + y), 1);  // the ninth column of a letter: background
  }
  EXPECT_GT(ink, 0);
  const std::uint8_t* line = font_->Glyph(0xC4);
  for (int y = 0; y < h; ++y) {
    const bool eighth = line[y] & 1;
    EXPECT_EQ(at(0, x0 + 9 + 8, y0 + y), eighth ? 7 : 0) << y;  // the ninth repeats the eighth
  }
}

// The LZW minimum code size of each image in a GIF file, in order.
std::vector<int> CodeSizes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  const std::string b((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const auto at = [&](std::size_t i) { return i < b.size() ? static_cast<std::uint8_t>(b[i]) : 0; };
  // The header and the screen descriptor, then its colour table.
  std::size_t i = 13 + ((at(10) & 0x80) != 0 ? 3u << ((at(10) & 7) + 1) : 0);
  const auto skip_blocks = [&] {
    while (i < b.size() && at(i) != 0) i += at(i) + 1u;
    ++i;
  };
  std::vector<int> sizes;
  while (i < b.size() && at(i) != 0x3B) {
    if (at(i) == 0x21) {  // an extension: its label, then its blocks
      i += 2;
      skip_blocks();
    } else if (at(i) == 0x2C) {  // an image: its descriptor, its own table, the code size
      const std::uint8_t flags = at(i + 9);
      i += 10 + ((flags & 0x80) != 0 ? 3u << ((flags & 7) + 1) : 0);
      sizes.push_back(at(i++));
      skip_blocks();
    } else {
      ADD_FAILURE() << "a block that is no extension or image at " << i;
      break;
    }
  }
  return sizes;
}

TEST_F(Gif, FramesOfFewColoursAreCodedFromASmallerCodeSizeAndShowTheirPictures) {
  // Each frame's cells over the frame before, and the code size its change needs: the table
  // has black, blue, light grey and green first (2 bits), then magenta, red, white and cyan (3),
  // then the rest; the transparent index is black here.
  struct Step {
    std::vector<std::pair<std::size_t, std::uint16_t>> cells;
    int code_size;
  };
  const Step steps[] = {
      {{{0, 0x0741}}, 2},  // 'A' light grey on black
      {{{1, 0x0241}}, 2},  // green
      {{{2, 0x0541}}, 3},  // magenta
      {{{3, 0x0341}}, 3},  // cyan
      {{{4, 0x0641}}, 4},  // brown
      // 'B' light grey on black over the first 'A' and far on, the colours kept between them
      // transparent (blue).
      {{{0, 0x0742}, {10, 0x0742}}, 2},
  };
  const auto path = TempPath("codes.gif");
  Frame f = Screen(0x0720, 0);  // blanks on black: the whole screen black
  Raster expect(*font_, 8);
  expect.Draw(f);
  std::vector<std::vector<std::uint8_t>> pictures = {Indices(expect)};
  std::vector<int> sizes = {2};
  {
    GifRecorder gif(path, *font_, 8);
    gif.AtFrame(f, 0);
    double t = 0;
    for (const Step& s : steps) {
      for (const auto& [cell, value] : s.cells) f.cells[cell] = value;
      gif.AtFrame(f, t += 0.1);
      expect.Draw(f);
      pictures.push_back(Indices(expect));
      sizes.push_back(s.code_size);
    }
    gif.Finish(f, t + 0.1);
  }
  const Played p = Play(path);
  const std::vector<int> codes = CodeSizes(path);
  std::filesystem::remove(path);
  EXPECT_EQ(codes, sizes);
  ASSERT_EQ(p.pictures.size(), pictures.size());
  for (std::size_t k = 0; k < pictures.size(); ++k) {
    EXPECT_TRUE(p.pictures[k] == pictures[k]) << "frame " << k;
  }
}

// The picture a played GIF shows at a moment (in hundredths from its start).
const std::vector<std::uint8_t>& ShownAt(const Played& p, std::int64_t t) {
  std::size_t k = 0;
  while (k + 1 < p.starts.size() && p.starts[k + 1] <= t) ++k;
  return p.pictures[k];
}

TEST_F(Gif, ADelayLongerThanAFrameHoldsGoesOnOverFramesThatChangeNothing) {
  const auto path = TempPath("long.gif");
  const Frame a = Screen(0x1720, 1);
  Frame b = a;
  b.cells[0] = 0x1E41;
  Frame c = b;
  c.border = 4;
  {
    GifRecorder gif(path, *font_, 8);
    gif.AtFrame(a, 0);
    gif.AtFrame(b, 700.004);  // 70000 hundredths: more than one frame's 65535
    gif.AtFrame(c, 1400.5);   // 70050 hundredths after b
    gif.Finish(c, 86400);     // the longest time limit: 8500950 hundredths after c
  }
  const Played p = Play(path);
  std::filesystem::remove(path);
  EXPECT_EQ(p.end, 8'640'000 + 300);
  Raster expect(*font_, 8);
  expect.Draw(a);
  EXPECT_TRUE(ShownAt(p, 69'999) == Indices(expect)) << 69'999;
  expect.Draw(b);
  EXPECT_TRUE(ShownAt(p, 70'000) == Indices(expect)) << 70'000;
  EXPECT_TRUE(ShownAt(p, 140'049) == Indices(expect)) << 140'049;
  expect.Draw(c);
  EXPECT_TRUE(ShownAt(p, 140'050) == Indices(expect)) << 140'050;
  EXPECT_TRUE(ShownAt(p, 8'639'999) == Indices(expect)) << 8'639'999;
  // 2 frames for a, 2 for b, 130 for c.
  EXPECT_EQ(p.starts.size(), 134u);
}

TEST_F(Gif, ARecordingLastsWhatTheRunLastedHoweverLong) {
  for (const char* keys : {"wait:700 esc", "wait:1000.005 x wait:2000 esc"}) {
    SCOPED_TRACE(keys);
    const auto path = TempPath("run.gif");
    RunOptions options;
    options.keys = ParseKeyScript(keys);
    options.record = path;
    options.font = font_;
    options.time_limit = 4000;
    std::int64_t end = 0;
    options.on_frame = [&](const Frame&, double seconds) {
      end = static_cast<std::int64_t>(std::nearbyint(seconds * 100));
    };
    const RunResult r = kestrel::Run(options, [] {
      QPRINT(1, 1, "waiting", 0x1E);
      for (;;) {
        while (!KeyWaiting()) {
        }
        if (ReadKey() == "\x1b") break;
        QPRINT(2, 1, "a key", 0x1E);
      }
      QPRINT(1, 1, "done   ", 0x1E);
      Pause(0.5);
    });
    ASSERT_EQ(r.status, kExitEnded) << r.message;
    const Played p = Play(path);
    std::filesystem::remove(path);
    EXPECT_GT(end, 70'000);
    EXPECT_EQ(p.end, end + 300);  // the run's time, then the last frame held
  }
}

TEST_F(Gif, TheLastFrameIsHeldForTheHoldAndTheFramesBeforeKeepTheirTimes) {
  struct Case {
    double hold;            // RunOptions::record_hold, seconds
    std::int64_t held;      // what the last frame gains, hundredths
    std::size_t extra = 0;  // frames that change nothing after it
  };
  const Case cases[] = {{0, 0},
                        {GifRecorder::kDefaultHold, 300},
                        {2.504, 250},
                        {1000, 100'000, 1}};  // longer than one frame holds: over two
  std::vector<std::int64_t> starts;           // the frames' starts with no hold
  for (const Case& c : cases) {
    SCOPED_TRACE(c.hold);
    const auto path = TempPath("hold.gif");
    RunOptions options;
    options.keys = ParseKeyScript("wait:1 x wait:1 esc");
    options.record = path;
    options.font = font_;
    options.record_hold = c.hold;
    options.time_limit = 60;
    std::int64_t end = 0;
    options.on_frame = [&](const Frame&, double seconds) {
      end = static_cast<std::int64_t>(std::nearbyint(seconds * 100));
    };
    const RunResult r = kestrel::Run(options, [] {
      QPRINT(1, 1, "one", 0x1E);
      while (!KeyWaiting()) {
      }
      (void)ReadKey();
      QPRINT(1, 1, "two", 0x1E);
      while (!KeyWaiting()) {
      }
      (void)ReadKey();
      QPRINT(1, 1, "end", 0x1E);
    });
    ASSERT_EQ(r.status, kExitEnded) << r.message;
    const Played p = Play(path);
    std::filesystem::remove(path);
    EXPECT_EQ(p.end, end + c.held);
    ASSERT_GE(p.starts.size(), 3u);
    std::vector<std::int64_t> shown(p.starts.begin(), p.starts.end() - c.extra);
    if (starts.empty()) starts = shown;
    EXPECT_EQ(shown, starts);
    // What the end shows, to the last hundredth of the hold.
    EXPECT_TRUE(ShownAt(p, p.end - 1) == p.pictures[shown.size() - 1]);
  }
  EXPECT_THROW(GifRecorder(TempPath("negative.gif"), *font_, 8, -1), std::invalid_argument);
  std::filesystem::remove(TempPath("negative.gif"));
}

TEST_F(Gif, ANameEndingInGifIsAGifEvenWithNothingBeforeTheDot) {
  struct Case {
    const char* name;
    bool gif;
  };
  const Case cases[] = {
      {"run.gif", true}, {"RUN.Gif", true},      {"dir/.gif", true},      {".GIF", true},
      {"a.b.gif", true}, {"run.cast", false},    {"run.gif.cast", false}, {"gif", false},
      {"rungif", false}, {"dir.gif/run", false}, {"dir/.gif/", false},    {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(IsGifRecording(c.name), c.gif) << c.name;
  // A run recorded to a folder's ".gif" writes a GIF there.
  const auto dir = TempPath("dot");
  std::filesystem::create_directory(dir);
  RunOptions options;
  options.record = dir / ".gif";
  options.font = font_;
  ASSERT_EQ(kestrel::Run(options, [] { QPRINT(1, 1, "x", 7); }).status, kExitEnded);
  EXPECT_EQ(Play(dir / ".gif").pictures.size(), 1u);
  std::filesystem::remove_all(dir);
}

// The tour with its menus, as make docs records it.
constexpr const char* kTourKeys =
    "wait:2 up wait:1 up wait:1.5 enter wait:2 enter wait:2 x wait:1.5 esc wait:1.5 esc";

TEST_F(Gif, EveryFrameOfTheTourIsTheAdaptersFrameOfItsMomentAndEveryPauseItsPngSnapshot) {
  const auto gif_path = TempPath("tour.gif");
  const auto snaps = TempPath("snaps");
  RunOptions options;
  options.keys = ParseKeyScript(kTourKeys);
  options.record = gif_path;
  options.snapshot_dir = snaps;
  options.snapshot_formats = {SnapshotFormat::kPng};
  options.font = font_;
  const RunResult recorded = kestrel::Run(options, demo::RunDemo);
  ASSERT_EQ(recorded.status, kExitEnded) << recorded.message;
  const Played p = Play(gif_path);
  std::filesystem::remove(gif_path);

  // The same run again, its adapter frames kept as they come, the last at the end.
  struct Moment {
    std::int64_t centiseconds;
    Frame frame;
  };
  std::vector<Moment> frames;
  RunOptions again;
  again.keys = ParseKeyScript(kTourKeys);
  again.on_frame = [&](const Frame& frame, double seconds) {
    frames.push_back({static_cast<std::int64_t>(std::nearbyint(seconds * 100)), frame});
  };
  ASSERT_EQ(kestrel::Run(again, demo::RunDemo).status, kExitEnded);
  ASSERT_FALSE(frames.empty());
  const std::int64_t end = frames.back().centiseconds;

  EXPECT_EQ(p.end, end + 300);  // the last frame held for 3 s
  ASSERT_GT(p.pictures.size(), 100u);
  // Frame k shows the last adapter frame before the next one starts (changes less than two
  // hundredths apart are shown together), within one hundredth of its start.
  Raster expect(*font_, 8);
  // The first frame draws the whole picture over these.
  std::vector<std::uint8_t> expected(static_cast<std::size_t>(expect.width()) * expect.height());
  std::size_t f = 0;
  for (std::size_t k = 0; k < p.pictures.size(); ++k) {
    const std::int64_t next = k + 1 < p.pictures.size() ? p.starts[k + 1] : end + 1;
    while (f < frames.size() && frames[f].centiseconds < next) {
      Index(expect, expect.Draw(frames[f].frame), expected);
      ++f;
    }
    ASSERT_EQ(p.pictures[k], expected) << "frame " << k << " shown from " << p.starts[k];
  }
  EXPECT_EQ(f, frames.size());

  // In a pause nothing is drawn: after the next adapter frame in the visible half of the blink
  // cycle, the GIF shows the PNG snapshot taken at the pause's start.
  int pauses = 0;
  for (const Snapshot& s : recorded.snapshots) {
    if (s.event != SnapshotEvent::kPause || s.pause_ticks < 2) continue;
    const MachineTime at = s.time_us * timing::kMasterHz / 1'000'000;
    std::int64_t n = at / cga::kFrame + 1;
    while ((n / cga::kBlinkFrames) % 2 != 0) ++n;
    const MachineTime shown = n * cga::kFrame;
    if (shown + 2 * cga::kFrame > at + s.pause_ticks * timing::kTick) continue;
    const std::int64_t c = std::llround(timing::ToSeconds(shown) * 100) + 1;
    std::size_t k = 0;
    while (k + 1 < p.starts.size() && p.starts[k + 1] <= c) ++k;
    int width = 0;
    const auto png = PngIndices(snaps / s.FileName("png"), width);
    ASSERT_EQ(width, p.width);
    ASSERT_EQ(p.pictures[k], png) << "snapshot " << s.seq << " at " << s.time_us << " us";
    ++pauses;
  }
  EXPECT_GT(pauses, 40);
  std::filesystem::remove_all(snaps);
}

}  // namespace
}  // namespace kestrel::test
