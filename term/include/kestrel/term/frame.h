/// \file
/// What the display adapter puts out at one moment: the picture that the terminal, the
/// recordings and the web page all show.
#pragma once

#include <cstdint>

#include "kestrel/pc/machine.h"
#include "kestrel/pc/screen_cells.h"

namespace kestrel {

/// What the adapter puts out at one moment.
struct Frame {
  ScreenCells cells{};        ///< character low byte, attribute high byte
  std::uint8_t border = 0;    ///< the border (overscan) colour, 0..15
  bool blink_on = true;       ///< the visible half of the blink cycle
  bool blink_enabled = true;  ///< attribute bit 7 blinks (else it brightens the background)
  /// The machine's output now, with the mouse driver's text cursor where it is drawn
  /// (MouseDriver::CursorDrawn).
  static Frame Of(const Machine& machine);
  /// Frames are equal when everything they show is.
  friend bool operator==(const Frame&, const Frame&) = default;
};

/// How one cell of a frame looks: the glyph drawn and its two colours, 0..15 each.
struct CellLook {
  std::uint8_t glyph = 32;  ///< the character code whose glyph is drawn
  std::uint8_t fg = 7;      ///< the ink
  std::uint8_t bg = 0;      ///< the paper
  /// Looks are equal when glyph and colours are.
  friend bool operator==(const CellLook&, const CellLook&) = default;
};
/// The look of a cell in a frame, as the adapter shows it: code 0 is a blank; with attribute
/// bit 7 a cell shows its background only in the off half of the blink cycle, or, with blink
/// switched off, on the bright form of its background.
CellLook LookOf(std::uint16_t cell, const Frame& frame);

/// Follows the frames that a presentation shows, for instance to record them.
class FrameSink {
 public:
  virtual ~FrameSink() = default;
  /// A frame as shown, at seconds since the presentation started.
  virtual void AtFrame(const Frame& frame, double seconds) = 0;
  /// The last frame, when the presentation ends.
  virtual void Finish(const Frame& frame, double seconds) = 0;
  /// The process is ending at once (a signal): close with what is there already. Called from a
  /// signal handler, so async-signal-safe; frames may follow if the process lives on after all.
  virtual void EndAtOnce() noexcept {}
};

}  // namespace kestrel
