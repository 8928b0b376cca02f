/// \file
/// What the display adapter puts out at one moment, and where it stands in a terminal: the
/// picture that the terminal, the recordings and the web page all show.
#pragma once

#include <cstdint>

#include "kestrel/pc/machine.h"
#include "kestrel/pc/screen_cells.h"

namespace kestrel {

/// How colours reach the terminal: 24-bit, the xterm-256 palette, the 16 ANSI colours, or none.
enum class ColourMode { kDirect, k256, k16, kMono };

/// What the adapter puts out at one moment.
struct Frame {
  ScreenCells cells{};        ///< character low byte, attribute high byte
  std::uint8_t border = 0;    ///< the border (overscan) colour, 0..15
  bool blink_on = true;       ///< the visible half of the blink cycle
  bool blink_enabled = true;  ///< attribute bit 7 blinks (else it brightens the background)
  /// The machine's output now.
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

/// Where the screen and its border ring stand in a terminal of cols x rows (all 1-based).
struct Layout {
  int cols = kScreenColumns;  ///< the terminal's width
  int rows = kScreenRows;     ///< the terminal's height
  int left = 1;               ///< the screen's first column
  int top = 1;                ///< the screen's first row
  int ring_cols = 0;          ///< border ring width at each side: up to kRingColumns
  int ring_rows = 0;          ///< border ring height at top and bottom: up to kRingRows
  bool too_small = false;     ///< under 80x25: no screen, a message instead
  /// The screen centred in a terminal of that size, with as much of the ring as fits.
  static Layout For(int cols, int rows);
};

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
