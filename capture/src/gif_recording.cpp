// Animated GIF recordings, put together by giflib in memory (the LZW codes made here, where a
// pixel the GIF already shows may take whichever value makes them shorter) and written to the
// file frame by frame.
#include "kestrel/capture/gif_recording.h"

#include <gif_lib.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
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

// The 16 colours: the table has 16 entries (4 bits a pixel). A frame's transparent index is a
// colour that none of its changed pixels has.
constexpr int kTableSize = 16;

// The palette's colours by the top two bits of each of their channels (which tell them apart).
constexpr int ColourKey(std::uint8_t r, std::uint8_t g, std::uint8_t b) {
  return (r >> 6) << 4 | (g >> 6) << 2 | b >> 6;
}
constexpr std::array<std::uint8_t, 64> kIndexByKey = [] {
  std::array<std::uint8_t, 64> t{};  // the raster draws only the palette's colours
  for (std::size_t i = 0; i < kCgaPalette.size(); ++i) {
    t[static_cast<std::size_t>(ColourKey(kCgaPalette[i].r, kCgaPalette[i].g, kCgaPalette[i].b))] =
        static_cast<std::uint8_t>(i);
  }
  return t;
}();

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

// The colour no changed pixel of a frame has, for its transparent index: the pixels of image
// where the GIF already shows what is wanted (before[i] == image[i]) need not be drawn. None when
// the changed pixels have every colour.
std::optional<std::uint8_t> TransparentFor(const std::vector<GifPixelType>& image,
                                           const std::vector<std::uint8_t>& before) {
  unsigned used = 0;
  for (std::size_t i = 0; i < image.size(); ++i) {
    if (image[i] != before[i]) used |= 1u << image[i];
  }
  for (int c = 0; c < kTableSize; ++c) {
    if ((used & (1u << c)) == 0) return static_cast<std::uint8_t>(c);
  }
  return std::nullopt;
}

// GIF's LZW codes of a picture of 16 colours (a minimum code size of 4) as its data blocks, each
// a length byte and up to 255 bytes. Each pixel is pixels[i] or, where that makes the string
// the table holds go on, other[i] (the same where it has no choice: a pixel the GIF already
// shows may be its colour or the transparent index); a new string starts with pixels[i].
std::string LzwBlocks(const std::vector<GifPixelType>& pixels,
                      const std::vector<GifPixelType>& other) {
  constexpr int kClear = 16, kEnd = 17, kFirst = 18, kLast = 4095;
  static thread_local std::vector<std::uint16_t> next(4096 * 16);
  std::fill(next.begin(), next.end(), 0);
  std::string data;
  std::uint32_t bits = 0;
  int count = 0, width = 5, free = kFirst;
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
  put(kClear);
  if (pixels.empty()) return {};
  int code = pixels[0];
  for (std::size_t i = 1; i < pixels.size(); ++i) {
    const GifPixelType a = pixels[i], b = other[i];
    const auto at = [&](GifPixelType v) { return static_cast<std::size_t>(code) * 16 + v; };
    if (next[at(a)] != 0) {
      code = next[at(a)];
      continue;
    }
    if (next[at(b)] != 0) {
      code = next[at(b)];
      continue;
    }
    put(code);
    if (free >= kLast) {
      put(kClear);
      std::fill(next.begin(), next.end(), 0);
      free = kFirst;
      width = 5;
    } else {
      next[at(a)] = static_cast<std::uint16_t>(free++);
    }
    code = a;
  }
  put(code);
  put(kEnd);
  if (count > 0) data += static_cast<char>(bits & 0xFF);
  std::string blocks;
  for (std::size_t at = 0; at < data.size(); at += 255) {
    const std::size_t n = std::min<std::size_t>(255, data.size() - at);
    blocks += static_cast<char>(n);
    blocks.append(data, at, n);
  }
  return blocks;
}

std::int64_t Centiseconds(double seconds) {
  return static_cast<std::int64_t>(std::nearbyint(seconds * 100.0));
}

}  // namespace

GifRecorder::GifRecorder(const std::filesystem::path& path, PsfFont font, int cell_width,
                         double hold)
    : file_(path), raster_(std::move(font), cell_width), encoder_(new Encoder) {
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
  for (std::size_t i = 0; i < kCgaPalette.size(); ++i) {
    colours[i] = {kCgaPalette[i].r, kCgaPalette[i].g, kCgaPalette[i].b};
  }
  ColorMapObject* map = GifMakeMapObject(kTableSize, colours);
  EGifSetGifVersion(encoder_->gif, true);
  const bool ok = map != nullptr && EGifPutScreenDesc(encoder_->gif, raster_.width(),
                                                      raster_.height(), 8, 0, map) == GIF_OK;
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
  std::vector<GifPixelType> image(static_cast<std::size_t>(a.width) * a.height);
  std::size_t i = 0;
  for (int y = a.y; y < a.y + a.height; ++y) {
    for (int x = a.x; x < a.x + a.width; ++x, ++i) {
      const auto at = static_cast<std::size_t>(y) * width + x;
      image[i] = current_[at];
      held_before_[i] = shown_[at];
      shown_[at] = current_[at];
    }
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
    std::vector<GifPixelType> nothing = {0};  // (giflib masks the line it is given in place)
    Encode({0, 0, 1, 1}, nothing, 0, part_delay(part));
  }
  waiting_ = {};
}

void GifRecorder::EncodeSmaller(const Raster::Area& area, std::vector<GifPixelType>& image,
                                const std::vector<std::uint8_t>& before, int delay) {
  // Only the pixels' rectangle that the GIF does not already show (one pixel where it shows
  // them all, for the delay).
  int left = area.width, right = -1, top = area.height, bottom = -1;
  for (int y = 0; y < area.height; ++y) {
    const std::size_t row = static_cast<std::size_t>(y) * area.width;
    for (int x = 0; x < area.width; ++x) {
      if (image[row + x] == before[row + x]) continue;
      left = std::min(left, x);
      right = std::max(right, x);
      top = std::min(top, y);
      bottom = std::max(bottom, y);
    }
  }
  if (right < 0) left = right = top = bottom = 0;
  const Raster::Area a{area.x + left, area.y + top, right - left + 1, bottom - top + 1};
  std::vector<GifPixelType> cut(static_cast<std::size_t>(a.width) * a.height);
  std::vector<std::uint8_t> under(cut.size());
  for (int y = 0; y < a.height; ++y) {
    const std::size_t from = static_cast<std::size_t>(y + top) * area.width + left;
    std::copy_n(image.begin() + static_cast<std::ptrdiff_t>(from), a.width,
                cut.begin() + static_cast<std::ptrdiff_t>(y) * a.width);
    std::copy_n(before.begin() + static_cast<std::ptrdiff_t>(from), a.width,
                under.begin() + static_cast<std::ptrdiff_t>(y) * a.width);
  }
  // The rectangle as it is, and as the change alone: each pixel the GIF already shows either
  // the transparent index or its colour, whichever the pixel before it in the image has, so
  // that runs go on. Whichever encodes shorter is kept.
  const std::size_t start = bytes_.size();
  Encode(a, cut, NO_TRANSPARENT_COLOR, delay);
  const std::optional<std::uint8_t> transparent = TransparentFor(cut, under);
  if (!transparent) return;
  std::string opaque = bytes_.substr(start);
  bytes_.resize(start);
  GifPixelType previous = *transparent;
  std::vector<GifPixelType> other = cut;
  for (std::size_t i = 0; i < cut.size(); ++i) {
    if (cut[i] == under[i]) {
      if (previous != cut[i]) cut[i] = *transparent;
      other[i] = cut[i] == *transparent ? under[i] : *transparent;
    }
    previous = cut[i];
  }
  Encode(a, cut, *transparent, delay, &other);
  if (opaque.size() <= bytes_.size() - start) bytes_.replace(start, std::string::npos, opaque);
}

void GifRecorder::Encode(const Raster::Area& a, const std::vector<GifPixelType>& image,
                         int transparent, int delay, const std::vector<GifPixelType>* other) {
  GraphicsControlBlock gcb{};
  gcb.DisposalMode = DISPOSE_DO_NOT;
  gcb.UserInputFlag = false;
  gcb.DelayTime = delay;
  gcb.TransparentColor = transparent;
  GifByteType extension[4];
  GifFileType* gif = encoder_->gif;
  const std::string blocks = LzwBlocks(image, other != nullptr ? *other : image);
  const auto length = EGifGCBToExtension(&gcb, extension);
  bool ok = EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, static_cast<int>(length), extension) ==
                GIF_OK &&
            EGifPutImageDesc(gif, a.x, a.y, a.width, a.height, false, nullptr) == GIF_OK;
  // The codes as they are: giflib has written the minimum code size with the descriptor.
  const auto* block = reinterpret_cast<const GifByteType*>(blocks.data());
  for (std::size_t at = 0; ok && at < blocks.size(); at += block[at] + 1u) {
    ok = (at == 0 ? EGifPutCode(gif, 4, block) : EGifPutCodeNext(gif, block + at)) == GIF_OK;
  }
  ok = ok && EGifPutCodeNext(gif, nullptr) == GIF_OK;
  if (!ok) {
    throw std::runtime_error("cannot write " + SafeText(file_.path().string(), 200) +
                             ": the GIF encoder failed (" + GifErrorString(gif->Error) + ")");
  }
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
                                         double gif_hold) {
  if (!IsGifRecording(path)) return std::make_unique<FrameRecorder>(path, colours);
  return std::make_unique<GifRecorder>(path, font ? *font : PsfFont::Load(kDefaultFontPath),
                                       cell_width, gif_hold);
}

}  // namespace kestrel
