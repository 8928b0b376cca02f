/// \file
/// Recordings as animated GIFs: the frames' pixels as the PNG snapshots draw them (the same
/// font, colours and border ring, 8- or 9-dot cells), with blink as the adapter shows it. Each
/// frame stores only the rectangle that changed, its unchanged pixels transparent; delays are in
/// the GIF's hundredths of a second, each frame starting at its own time rounded, so that the
/// whole stays within one hundredth of the time recorded, however long: a delay longer than the
/// GIF's 16-bit field holds (655.35 s) goes on over frames that change nothing. The last frame
/// is held for a while past the end (3 s by default), so that the final screen is seen before
/// the GIF starts again.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kestrel/capture/aspect.h"
#include "kestrel/capture/output_file.h"
#include "kestrel/capture/psf_font.h"
#include "kestrel/capture/raster.h"
#include "kestrel/term/colours.h"
#include "kestrel/term/frame.h"

namespace kestrel {

/// Frames into an animated GIF that loops.
class GifRecorder : public FrameSink {
 public:
  /// The shortest delay a frame is given, in hundredths of a second: browsers show frames of 0
  /// or 1 hundredth for a tenth of a second, so changes closer together are shown together.
  static constexpr int kShortestDelay = 2;
  /// The longest delay one frame holds, in hundredths of a second (the GIF's 16-bit field).
  static constexpr std::int64_t kLongestDelay = 65535;
  /// A colour index no pixel has: where the recording has shown nothing yet. (A frame's
  /// transparent index, which keeps what the frame before showed, is a colour that none of its
  /// changed pixels has.)
  static constexpr std::uint8_t kTransparent = 16;
  /// How long the last frame is held past the end by default, in seconds.
  static constexpr double kDefaultHold = 3.0;

  /// Starts a GIF at path, drawn with font in cells cell_width (8 or 9) dots wide, its last
  /// frame held hold seconds past the end (0: none; to the GIF's hundredth), in aspect (4:3:
  /// each pixel of the raster a block of WholeFactors, 6 x 7 or 10 x 13); throws
  /// std::runtime_error naming the file and the reason when it cannot be written, and
  /// std::invalid_argument for another cell width or a hold below 0.
  GifRecorder(const std::filesystem::path& path, PsfFont font, int cell_width = 8,
              double hold = kDefaultHold, Aspect aspect = Aspect::kSquare);
  ~GifRecorder() override;
  GifRecorder(const GifRecorder&) = delete;
  GifRecorder& operator=(const GifRecorder&) = delete;

  void AtFrame(const Frame& frame, double seconds) override;
  /// The last frame, shown until seconds and then for the hold (a change in the last
  /// kShortestDelay hundredths is shown that much earlier); the file is finished and closed.
  void Finish(const Frame& frame, double seconds) override;

 private:
  struct Encoder;
  // Draws the frame; when it changes the picture, the change waiting before it is written with
  // the delay up to now, if that is long enough.
  void Take(const Frame& frame, std::int64_t centiseconds);
  // Writes the waiting change as a frame shown for delay hundredths (then frames that change
  // nothing for what one frame's delay cannot hold).
  void Emit(std::int64_t delay);
  // Encodes the rectangle a's pixels image (colour indices; changed here), over the pixels
  // before it, as the shorter of the whole rectangle and the change alone.
  void EncodeSmaller(const Raster::Area& a, std::vector<std::uint8_t>& image,
                     const std::vector<std::uint8_t>& before, int delay);
  // Encodes one frame: its graphics control (delay, the transparent index or
  // NO_TRANSPARENT_COLOR) and the image of rectangle a, its values all below 1 << code_size
  // (2..4).
  void Encode(const Raster::Area& a, const std::vector<std::uint8_t>& image, int transparent,
              int delay, int code_size);
  void Flush();

  OutputFile file_;
  Raster raster_;
  PixelFactors factors_;               ///< each raster pixel's block in the GIF
  std::vector<std::uint8_t> current_;  ///< colour index of each pixel as last drawn
  std::vector<std::uint8_t> shown_;    ///< colour index of each pixel as the GIF shows it so far
  Raster::Area waiting_;               ///< where the drawn picture differs from the shown one
  std::int64_t waiting_since_ = 0;     ///< when the waiting change is shown, in hundredths
  std::int64_t hold_ = 0;              ///< how long the last frame is held past the end
  bool started_ = false;               ///< a frame has been drawn
  Encoder* encoder_ = nullptr;
  /// Encoded bytes not yet written to the file: the frame last encoded, held back.
  std::string bytes_;
  bool held_ = false;                      ///< bytes_ holds a frame
  Raster::Area held_area_;                 ///< that frame's rectangle
  std::int64_t held_since_ = 0;            ///< when it is shown, in hundredths
  std::vector<std::uint8_t> held_before_;  ///< the pixels of its rectangle shown before it
};

/// True when a recording's file name ends in .gif (in any case), ".gif" alone too: it is an
/// animated GIF; any other name is an asciicast.
bool IsGifRecording(const std::filesystem::path& path);

/// A recording to path in the format its name asks for: an animated GIF drawn with font (the
/// default console font when none is given) in cells cell_width dots wide, its last frame held
/// gif_hold seconds, in aspect, or an asciicast in colours. Throws std::runtime_error naming the
/// file and the reason when it cannot be written or the font cannot be read.
std::unique_ptr<FrameSink> OpenRecording(const std::filesystem::path& path, ColourMode colours,
                                         const std::optional<PsfFont>& font, int cell_width,
                                         double gif_hold = GifRecorder::kDefaultHold,
                                         Aspect aspect = Aspect::kSquare);

}  // namespace kestrel
