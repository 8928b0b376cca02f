// Animated GIF recordings, put together in memory and written to the file frame by frame: giflib
// writes the screen's descriptor, its colour table, the loop and the end; each frame (its
// control, its descriptor and its LZW codes, from the smallest code size its values need) is
// made here, a pixel the GIF already shows taking whichever value makes the codes shorter.
#include "kestrel/capture/gif_recording.h"

#include <gif_lib.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cctype>
#include <cmath>
#include <cstring>
#include <optional>
#include <stdexcept>

#include "kestrel/capture/recording.h"
#include "kestrel/pc/cp437.h"
#include "kestrel/term/palette.h"

namespace kestrel {

struct GifRecorder::Encoder {
  GifFileType* gif = nullptr;
};

namespace {

// The 16 colours: the table has 16 entries (4 bits a pixel at most). A frame's transparent index
// is a colour that none of its changed pixels has.
constexpr int kTableSize = 16;

// The colours in the table's order (by colour number): those the tour's frames use most come
// first, so that a frame of few colours has them all in the low indices, and its codes start
// from a smaller code size (CodeSize), a bit or two shorter while its string table is small.
constexpr std::array<std::uint8_t, kTableSize> kTableOrder = {0, 1,  7, 2, 5,  4,  15, 3,
                                                              6, 14, 8, 9, 10, 11, 12, 13};

// The palette's colours by the top two bits of each of their channels (which tell them apart).
constexpr int ColourKey(std::uint8_t r, std::uint8_t g, std::uint8_t b) {
  return (r >> 6) << 4 | (g >> 6) << 2 | b >> 6;
}
// The table index of each colour key.
constexpr std::array<std::uint8_t, 64> kIndexByKey = [] {
  std::array<std::uint8_t, 64> t{};  // the raster draws only the palette's colours
  for (std::size_t i = 0; i < kTableOrder.size(); ++i) {
    const Rgb c = kCgaPalette[kTableOrder[i]];
    t[static_cast<std::size_t>(ColourKey(c.r, c.g, c.b))] = static_cast<std::uint8_t>(i);
  }
  return t;
}();

// The smallest code size (2..4, the smallest GIF has) for pixel values all in used (a bit each):
// every value below 1 << code size; the LZW codes start one bit wider than it.
int CodeSize(unsigned used) {
  if (used < (1u << 4)) return 2;
  if (used < (1u << 8)) return 3;
  return 4;
}

std::uint8_t IndexOf(const std::uint8_t* rgba) {
  return kIndexByKey[static_cast<std::size_t>(ColourKey(rgba[0], rgba[1], rgba[2]))];
}

void Unite(Raster::Area& area, const Raster::Area& more) {
  if (more.empty()) return;
  if (area.empty()) {
    area = more;
    return;
  }
  const int right = std::max(area.x + area.width, more.x + more.width);
  const int bottom = std::max(area.y + area.height, more.y + more.height);
  area.x = std::min(area.x, more.x);
  area.y = std::min(area.y, more.y);
  area.width = right - area.x;
  area.height = bottom - area.y;
}

// GIF's LZW codes of a picture whose pixel values are below 1 << code_size, as its data blocks,
// each a length byte and up to 255 bytes.
std::string LzwBlocks(const std::vector<std::uint8_t>& pixels, int code_size) {
  const int roots = 1 << code_size, clear = roots, end = roots + 1, first = roots + 2;
  constexpr int kLast = 4095;
  // next[code * roots + v]: the code of the string code then v, 0 when the table has none.
  static thread_local std::vector<std::uint16_t> next;
  next.assign(static_cast<std::size_t>(kLast + 1) * roots, 0);
  std::string data;
  std::uint32_t bits = 0;
  int count = 0, width = code_size + 1, free = first;
  const auto put = [&](int code) {
    bits |= static_cast<std::uint32_t>(code) << count;
    count += width;
    while (count >= 8) {
      data += static_cast<char>(bits & 0xFF);
      bits >>= 8;
      count -= 8;
    }
    if (free >= (1 << width) && width < 12) ++width;
  };
  put(clear);
  if (pixels.empty()) return {};
  int code = pixels[0];
  for (std::size_t i = 1; i < pixels.size(); ++i) {
    const std::size_t at = static_cast<std::size_t>(code) * roots + pixels[i];
    if (next[at] != 0) {
      code = next[at];
      continue;
    }
    put(code);
    if (free >= kLast) {
      put(clear);
      std::fill(next.begin(), next.end(), 0);
      free = first;
      width = code_size + 1;
    } else {
      next[at] = static_cast<std::uint16_t>(free++);
    }
    code = pixels[i];
  }
  put(code);
  put(end);
  if (count > 0) data += static_cast<char>(bits & 0xFF);
  std::string blocks;
  for (std::size_t at = 0; at < data.size(); at += 255) {
    const std::size_t n = std::min<std::size_t>(255, data.size() - at);
    blocks += static_cast<char>(n);
    blocks.append(data, at, n);
  }
  return blocks;
}

// The values of a frame's change, rows width pixels wide: pixels is what each pixel shows and
// under what the GIF showed there before. Each pixel that keeps what it showed (pixels[i] ==
// under[i]) becomes its colour or the transparent index. Each row, after the rows above it, is
// chosen as a whole: the fewest changes of value from one pixel to the next, in the order the
// LZW coder reads them (from the end of the row above on; long runs are what it codes shortest),
// then the fewest pixels unlike the one above them, then transparent where a choice is left. A
// colour not below 1 << code_size is always transparent.
void ChooseKept(std::vector<std::uint8_t>& pixels, const std::vector<std::uint8_t>& under,
                int width, std::uint8_t transparent, int code_size) {
  // The cost of the row so far ending in each choice of its last pixel (0 the transparent
  // index, 1 its colour: the same where it has no choice), and the choice of the pixel before
  // that each came from: a change of value weighs more than all the pixels of a row (at most
  // 84 cells of 9 dots) unlike those above them.
  constexpr int kChange = 1 << 12;
  // Bit c of came[x]: choice c of pixel x comes after choice 1 of the pixel before (else 0).
  static thread_local std::vector<std::uint8_t> came_from;
  came_from.resize(static_cast<std::size_t>(width));
  std::uint8_t* const came = came_from.data();
  std::uint8_t* const out = pixels.data();
  const std::uint8_t* const was = under.data();
  const std::uint8_t t = transparent;
  // The two choices of pixel i.
  const auto choices = [&](std::size_t i, std::uint8_t& v0, std::uint8_t& v1) {
    v0 = v1 = out[i];
    if (out[i] != was[i]) return;
    v0 = t;
    if (out[i] >> code_size != 0) v1 = t;
  };
  std::uint8_t last = t;  // the value before the row: the end of the row above
  for (std::size_t row = 0; row < pixels.size(); row += static_cast<std::size_t>(width)) {
    // The row above (none for the first row).
    const std::uint8_t* const above = row > 0 ? out + row - width : nullptr;
    int cost0 = 0, cost1 = 0;
    std::uint8_t end0 = last, end1 = last;
    for (int x = 0; x < width; ++x) {
      const std::size_t i = row + static_cast<std::size_t>(x);
      std::uint8_t v0, v1;
      choices(i, v0, v1);
      const int to0_from0 = cost0 + (end0 != v0 ? kChange : 0);
      const int to0_from1 = cost1 + (end1 != v0 ? kChange : 0);
      const int to1_from0 = cost0 + (end0 != v1 ? kChange : 0);
      const int to1_from1 = cost1 + (end1 != v1 ? kChange : 0);
      came[x] = static_cast<std::uint8_t>((to0_from1 < to0_from0 ? 1 : 0) |
                                          (to1_from1 < to1_from0 ? 2 : 0));
      cost0 = std::min(to0_from0, to0_from1);
      cost1 = std::min(to1_from0, to1_from1);
      if (above != nullptr) {
        cost0 += above[x] != v0 ? 1 : 0;
        cost1 += above[x] != v1 ? 1 : 0;
      }
      end0 = v0;
      end1 = v1;
    }
    int c = cost1 < cost0 ? 1 : 0;
    for (int x = width - 1; x >= 0; --x) {
      const std::size_t i = row + static_cast<std::size_t>(x);
      std::uint8_t v0, v1;
      choices(i, v0, v1);
      out[i] = c == 0 ? v0 : v1;
      c = came[x] >> c & 1;
    }
    last = out[row + static_cast<std::size_t>(width) - 1];
  }
}

std::int64_t Centiseconds(double seconds) {
  return static_cast<std::int64_t>(std::nearbyint(seconds * 100.0));
}

}  // namespace

GifRecorder::GifRecorder(const std::filesystem::path& path, PsfFont font, int cell_width,
                         double hold, Aspect aspect)
    : file_(path),
      raster_(std::move(font), cell_width),
      factors_(WholeFactors(aspect, raster_.width(), raster_.height())),
      encoder_(new Encoder) {
  if (!(hold >= 0)) {
    delete encoder_;
    throw std::invalid_argument("GifRecorder: a hold of the last frame below 0 s");
  }
  hold_ = Centiseconds(hold);
  const auto size = static_cast<std::size_t>(raster_.width()) * raster_.height();
  current_.assign(size, 0);
  shown_.assign(size, kTransparent);
  int error = 0;
  encoder_->gif = EGifOpen(
      &bytes_,
      [](GifFileType* gif, const GifByteType* data, int length) {
        static_cast<std::string*>(gif->UserData)
            ->append(reinterpret_cast<const char*>(data), static_cast<std::size_t>(length));
        return length;
      },
      &error);
  const auto fail = [&](const char* what) {
    throw std::runtime_error("cannot write " + SafeText(path.string(), 200) +
                             ": the GIF encoder failed (" + what + ")");
  };
  if (encoder_->gif == nullptr) {
    delete encoder_;
    encoder_ = nullptr;
    fail(GifErrorString(error));
  }
  GifColorType colours[kTableSize] = {};
  for (std::size_t i = 0; i < kTableOrder.size(); ++i) {
    const Rgb c = kCgaPalette[kTableOrder[i]];
    colours[i] = {c.r, c.g, c.b};
  }
  ColorMapObject* map = GifMakeMapObject(kTableSize, colours);
  EGifSetGifVersion(encoder_->gif, true);
  const bool ok =
      map != nullptr && EGifPutScreenDesc(encoder_->gif, raster_.width() * factors_.columns,
                                          raster_.height() * factors_.rows, 8, 0, map) == GIF_OK;
  GifFreeMapObject(map);
  // Shown again and again: the application extension that browsers read as "loop for ever".
  static const GifByteType kLoop[] = {1, 0, 0};
  if (!ok || EGifPutExtensionLeader(encoder_->gif, APPLICATION_EXT_FUNC_CODE) != GIF_OK ||
      EGifPutExtensionBlock(encoder_->gif, 11, "NETSCAPE2.0") != GIF_OK ||
      EGifPutExtensionBlock(encoder_->gif, 3, kLoop) != GIF_OK ||
      EGifPutExtensionTrailer(encoder_->gif) != GIF_OK) {
    EGifCloseFile(encoder_->gif, &error);
    delete encoder_;
    encoder_ = nullptr;
    fail("the header");
  }
  Flush();
}

GifRecorder::~GifRecorder() {
  if (encoder_ == nullptr) return;
  int error = 0;
  EGifCloseFile(encoder_->gif, &error);
  delete encoder_;
}

void GifRecorder::Flush() {
  file_.Write(bytes_);
  bytes_.clear();
}

void GifRecorder::Take(const Frame& frame, std::int64_t centiseconds) {
  const Raster::Area changed = raster_.Draw(frame);
  if (changed.empty()) return;
  if (!started_) {
    // The first picture stands from the start.
    started_ = true;
    centiseconds = 0;
  } else if (!waiting_.empty() && centiseconds - waiting_since_ >= kShortestDelay) {
    Emit(centiseconds - waiting_since_);
  }
  if (waiting_.empty()) waiting_since_ = centiseconds;
  Unite(waiting_, changed);
  const std::uint8_t* pixels = raster_.pixels().data();
  const int width = raster_.width();
  for (int y = changed.y; y < changed.y + changed.height; ++y) {
    for (int x = changed.x; x < changed.x + changed.width; ++x) {
      const auto at = static_cast<std::size_t>(y) * width + x;
      current_[at] = IndexOf(pixels + at * 4);
    }
  }
}

void GifRecorder::Emit(std::int64_t delay) {
  // The frame before is final now; this one is held back until the next, so that the end can
  // still shorten its delay.
  Flush();
  const Raster::Area a = waiting_;
  held_ = true;
  held_area_ = a;
  held_since_ = waiting_since_;
  held_before_.resize(static_cast<std::size_t>(a.width) * a.height);
  const int width = raster_.width();
  std::vector<std::uint8_t> image(static_cast<std::size_t>(a.width) * a.height);
  for (int y = 0; y < a.height; ++y) {
    const auto at = static_cast<std::ptrdiff_t>(a.y + y) * width + a.x;
    const auto i = static_cast<std::ptrdiff_t>(y) * a.width;
    std::copy_n(current_.begin() + at, a.width, image.begin() + i);
    std::copy_n(shown_.begin() + at, a.width, held_before_.begin() + i);
    std::copy_n(current_.begin() + at, a.width, shown_.begin() + at);
  }
  // A delay longer than the GIF's field holds is shared out evenly between this frame and frames
  // after it that change nothing (one transparent pixel): each part is at least half the
  // longest delay, far above the shortest, and together they last the whole delay.
  const std::int64_t parts = (delay + kLongestDelay - 1) / kLongestDelay;
  const auto part_delay = [&](std::int64_t part) {
    return static_cast<int>(delay / parts + (part < delay % parts ? 1 : 0));
  };
  EncodeSmaller(a, image, held_before_, part_delay(0));
  for (std::int64_t part = 1; part < parts; ++part) {
    Encode({0, 0, 1, 1}, {0}, 0, part_delay(part), CodeSize(1));
  }
  waiting_ = {};
}

void GifRecorder::EncodeSmaller(const Raster::Area& area, std::vector<std::uint8_t>& image,
                                const std::vector<std::uint8_t>& before, int delay) {
  // Only the pixels' rectangle that the GIF does not already show (one pixel where it shows
  // them all, for the delay).
  int left = area.width, right = -1, top = area.height, bottom = -1;
  for (int y = 0; y < area.height; ++y) {
    const std::uint8_t* const now = image.data() + static_cast<std::size_t>(y) * area.width;
    const std::uint8_t* const was = before.data() + static_cast<std::size_t>(y) * area.width;
    if (std::memcmp(now, was, static_cast<std::size_t>(area.width)) == 0) continue;
    int x = 0;
    while (now[x] == was[x]) ++x;
    left = std::min(left, x);
    x = area.width - 1;
    while (now[x] == was[x]) --x;
    right = std::max(right, x);
    top = std::min(top, y);
    bottom = y;
  }
  if (right < 0) left = right = top = bottom = 0;
  const Raster::Area a{area.x + left, area.y + top, right - left + 1, bottom - top + 1};
  std::vector<std::uint8_t> cut(static_cast<std::size_t>(a.width) * a.height);
  std::vector<std::uint8_t> under(cut.size());
  for (int y = 0; y < a.height; ++y) {
    const std::size_t from = static_cast<std::size_t>(y + top) * area.width + left;
    std::copy_n(image.begin() + static_cast<std::ptrdiff_t>(from), a.width,
                cut.begin() + static_cast<std::ptrdiff_t>(y) * a.width);
    std::copy_n(before.begin() + static_cast<std::ptrdiff_t>(from), a.width,
                under.begin() + static_cast<std::ptrdiff_t>(y) * a.width);
  }
  // The colours of its pixels and of those it changes (a bit each), and whether some pixel
  // shows what it showed before.
  unsigned all = 0, changed = 0;
  bool kept = false;
  for (std::size_t i = 0; i < cut.size(); ++i) {
    const unsigned bit = 1u << cut[i];
    all |= bit;
    const bool same = cut[i] == under[i];
    changed |= same ? 0 : bit;
    kept = kept || same;
  }
  // The rectangle as it is, and, when some of its pixels keep what the GIF shows, as the change
  // alone: the transparent index is the lowest that no changed pixel has, and each pixel kept is
  // either it or its colour, chosen before coding for the fewest changes along each row
  // (ChooseKept; a coder that took either value as its strings went on made longer codes).
  // Whichever encodes shorter is kept.
  const std::size_t start = bytes_.size();
  Encode(a, cut, NO_TRANSPARENT_COLOR, delay, CodeSize(all));
  const int transparent = std::countr_one(changed);
  if (!kept || transparent >= kTableSize) return;
  const int code_size = CodeSize(changed | 1u << transparent);
  std::string opaque = bytes_.substr(start);
  bytes_.resize(start);
  ChooseKept(cut, under, a.width, static_cast<std::uint8_t>(transparent), code_size);
  Encode(a, cut, transparent, delay, code_size);
  if (opaque.size() <= bytes_.size() - start) bytes_.replace(start, std::string::npos, opaque);
}

void GifRecorder::Encode(const Raster::Area& a, const std::vector<std::uint8_t>& image,
                         int transparent, int delay, int code_size) {
  // The graphics control extension (the delay, the transparent index or none), the image
  // descriptor (no colour table of its own), the code size and the codes' blocks, ended.
  GraphicsControlBlock gcb{};
  gcb.DisposalMode = DISPOSE_DO_NOT;
  gcb.UserInputFlag = false;
  gcb.DelayTime = delay;
  gcb.TransparentColor = transparent;
  GifByteType extension[4];
  const auto length = EGifGCBToExtension(&gcb, extension);
  const auto byte = [&](int v) { bytes_ += static_cast<char>(v & 0xFF); };
  const auto word = [&](int v) {
    byte(v);
    byte(v >> 8);
  };
  byte(0x21);  // an extension
  byte(GRAPHICS_EXT_FUNC_CODE);
  byte(static_cast<int>(length));
  bytes_.append(reinterpret_cast<const char*>(extension), length);
  byte(0);
  byte(0x2C);  // an image
  const PixelFactors f = factors_;
  word(a.x * f.columns);
  word(a.y * f.rows);
  word(a.width * f.columns);
  word(a.height * f.rows);
  byte(0);
  byte(code_size);
  if (f.columns == 1 && f.rows == 1) {
    bytes_ += LzwBlocks(image, code_size);
  } else {
    // Stretched by whole factors: each pixel a block of its own colour, so that the picture
    // needs no colour it does not have and every row and column is as thick as the next.
    const std::size_t across = static_cast<std::size_t>(a.width) * f.columns;
    std::vector<std::uint8_t> big(across * static_cast<std::size_t>(a.height) * f.rows);
    auto out = big.begin();
    for (int y = 0; y < a.height; ++y) {
      const auto first = out;
      for (int x = 0; x < a.width; ++x) {
        out = std::fill_n(out, f.columns, image[static_cast<std::size_t>(y) * a.width + x]);
      }
      for (int r = 1; r < f.rows; ++r) out = std::copy_n(first, across, out);
    }
    bytes_ += LzwBlocks(big, code_size);
  }
  byte(0);
}

void GifRecorder::AtFrame(const Frame& frame, double seconds) {
  Take(frame, Centiseconds(seconds));
}

void GifRecorder::Finish(const Frame& frame, double seconds) {
  // The last picture is shown for the shortest delay at least: a change in the last two
  // hundredths is shown that much earlier, so that the whole ends when the recording does.
  const std::int64_t end = Centiseconds(seconds);
  const std::int64_t latest = std::max<std::int64_t>(0, end - kShortestDelay);
  Take(frame, latest);
  if (!waiting_.empty()) {
    if (waiting_since_ > latest && held_) {
      // The last change came in the last two hundredths (after one the frame boundaries
      // brought): it is shown together with the frame held back, which started two hundredths
      // or more before it. That frame is encoded again, with this change in it.
      bytes_.clear();
      const int width = raster_.width();
      const Raster::Area a = held_area_;
      std::size_t i = 0;
      for (int y = a.y; y < a.y + a.height; ++y) {
        for (int x = a.x; x < a.x + a.width; ++x, ++i) {
          shown_[static_cast<std::size_t>(y) * width + x] = held_before_[i];
        }
      }
      Unite(waiting_, a);
      waiting_since_ = held_since_;
    }
    // Then the final screen stays for the hold, so that it is seen before the loop starts again.
    Emit(std::max<std::int64_t>(kShortestDelay, end - waiting_since_) + hold_);
  }
  int error = 0;
  const bool closed = EGifCloseFile(encoder_->gif, &error) == GIF_OK;
  delete encoder_;
  encoder_ = nullptr;
  if (!closed) {
    throw std::runtime_error("cannot write " + SafeText(file_.path().string(), 200) +
                             ": the GIF encoder failed (" + GifErrorString(error) + ")");
  }
  Flush();
  file_.Close();
}

bool IsGifRecording(const std::filesystem::path& path) {
  // The name as typed, not path::extension(): that of ".gif" alone is empty (a name that starts
  // with its only dot has none), and such a file asked for as a GIF is one.
  std::string name = path.filename().string();
  if (name.size() < 4) return false;
  name = name.substr(name.size() - 4);
  for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return name == ".gif";
}

std::unique_ptr<FrameSink> OpenRecording(const std::filesystem::path& path, ColourMode colours,
                                         const std::optional<PsfFont>& font, int cell_width,
                                         double gif_hold, Aspect aspect) {
  if (!IsGifRecording(path)) return std::make_unique<FrameRecorder>(path, colours);
  return std::make_unique<GifRecorder>(path, font ? *font : DefaultFont(), cell_width, gif_hold,
                                       aspect);
}

}  // namespace kestrel
