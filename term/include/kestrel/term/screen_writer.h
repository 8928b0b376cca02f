/// \file
/// Brings a terminal up to date with the adapter's screen: only the cells that differ from the
/// last frame it wrote, with as few cursor moves and colour changes as it can, every character
/// code as its code page 437 glyph, blink done here at the adapter's rate, the 80x25 screen
/// centred with a ring of the border colour around it where there is room.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "kestrel/term/frame.h"

namespace kestrel {

/// Turns frames into the bytes that bring a terminal up to date.
class ScreenWriter {
 public:
  /// A writer for a terminal of cols x rows that shows colours as mode.
  explicit ScreenWriter(ColourMode mode, int cols = 80, int rows = 25);

  /// A new terminal size; the next frame is drawn in full.
  void Resize(int cols, int rows);
  /// The terminal's content is unknown (resumed, redrawn by someone else): draw in full next.
  void Invalidate() { valid_ = false; }
  /// The bytes that bring the terminal from the last frame written to this one: empty when
  /// nothing visible changed. In a terminal too small for the screen, the message instead.
  std::string Render(const Frame& frame);
  /// Bytes for the start of a session: cursor hidden, screen cleared.
  std::string Begin() const;
  /// Bytes that hand the terminal back: colours reset, cursor shown, at column 1 of the line
  /// below the screen; without line_below, of the screen's last line (a recording ends so, since
  /// a line feed at the bottom would scroll its last frame).
  std::string End(bool line_below = true) const;

  /// Where the screen stands in the terminal.
  const Layout& layout() const { return layout_; }
  /// How colours are written.
  ColourMode mode() const { return mode_; }

 private:
  /// One terminal cell as drawn: glyph code and the colours (in mono, fg holds the style).
  struct Shown {
    std::uint8_t glyph = 0;
    std::uint8_t fg = 0;
    std::uint8_t bg = 0;
    friend bool operator==(const Shown&, const Shown&) = default;
  };
  Shown Resolve(std::uint16_t cell, const Frame& frame) const;
  Shown Blank(std::uint8_t colour) const;
  void Put(std::string& out, int index);
  void MoveTo(std::string& out, int row, int col);
  bool NeedsColours(const Shown& s) const;
  void SetColours(std::string& out, const Shown& s);
  std::string TooSmallMessage() const;

  ColourMode mode_;
  Layout layout_;
  int width_ = 80, height_ = 25;  ///< the drawn region: the screen with its ring
  bool valid_ = false;            ///< shown_ is what the terminal holds
  std::vector<Shown> shown_;      ///< the region as last written
  std::vector<Shown> target_;     ///< the region as this frame wants it
  Frame last_frame_;              ///< the frame shown_ was made from
  /// The terminal's state as the bytes written so far left it.
  int cursor_row_ = -1, cursor_col_ = -1;  ///< -1: unknown
  int sgr_fg_ = -1, sgr_bg_ = -1;          ///< -1: unknown
};

}  // namespace kestrel
