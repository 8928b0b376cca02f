/// \file
/// What the display adapter puts out at one moment: the picture that the terminal, the
/// recordings and the web page all show.
#pragma once

#include <array>
#include <bit>
#include <cstdint>

#include "kestrel/pc/machine.h"
#include "kestrel/pc/screen_cells.h"

namespace kestrel {

/// A set of the page's cells, by index (row * 80 + column, 0-based).
class CellSet {
 public:
  /// Puts cell i in the set.
  void Add(int i) { words_[static_cast<std::size_t>(i) / 64] |= std::uint64_t{1} << (i % 64); }
  /// Puts cell first + k in the set for every bit k of bits that is set; each such cell must be
  /// on the page.
  void AddBits(int first, std::uint64_t bits) {
    const auto w = static_cast<std::size_t>(first) / 64;
    const int shift = first % 64;
    words_[w] |= bits << shift;
    if (shift != 0 && w + 1 < words_.size()) words_[w + 1] |= bits >> (64 - shift);
  }
  /// Puts every cell in the set.
  void AddAll();
  /// Puts the 80 cells of row r (0-based) in the set.
  void AddRow(int r);
  /// True when cell i is in the set.
  bool Has(int i) const { return (words_[static_cast<std::size_t>(i) / 64] >> (i % 64) & 1) != 0; }
  /// Calls visit(i) for every cell i in the set, in increasing order.
  template <typename Visit>
  void ForEach(Visit&& visit) const {
    for (std::size_t w = 0; w < words_.size(); ++w) {
      for (std::uint64_t bits = words_[w]; bits != 0; bits &= bits - 1) {
        visit(static_cast<int>(w * 64) + std::countr_zero(bits));
      }
    }
  }

 private:
  std::array<std::uint64_t, (kScreenCellCount + 63) / 64> words_{};
};

/// Which frame of which machine a presenter last showed: what its next frame's damage is told
/// against. The default names none.
struct FrameMark {
  std::uint64_t machine = 0;  ///< the machine's id; 0: none
  std::uint64_t writes = 0;   ///< the machine's cell writes when the frame was taken
  int cursor = -1;            ///< the cell where the frame drew the mouse's text cursor; -1: none
};

/// Which cells of a frame can have been written since an earlier frame of the same machine, in
/// two grains: against any earlier frame, the rows written since (each row's latest stamp);
/// against the frame this one was brought up from (Frame::Update), the very cells.
struct FrameDamage {
  RowStamps rows{};         ///< each row's latest stamp (Machine::RowStampsOf) when taken
  std::uint64_t since = 0;  ///< the machine's cell writes when the cells were counted from
  CellSet cells;            ///< every cell written after since (stamped later), up to the frame
};

/// What the adapter puts out at one moment.
struct Frame {
  ScreenCells cells{};        ///< character low byte, attribute high byte
  std::uint8_t border = 0;    ///< the border (overscan) colour, 0..15
  bool blink_on = true;       ///< the visible half of the blink cycle
  bool blink_enabled = true;  ///< attribute bit 7 blinks (else it brightens the background)
  /// The machine's damage record when the frame was taken: its id and cell writes (none for a
  /// frame made by hand, or from a machine whose writes are not all tracked). With damage it tells
  /// presenters which cells can have changed since a frame they showed.
  FrameMark mark;
  FrameDamage damage;  ///< which cells were written since earlier frames, with mark
  /// The machine's output now, with the mouse driver's text cursor where it is drawn
  /// (MouseDriver::CursorDrawn). Its damage tells the rows written since any earlier frame of
  /// the machine.
  static Frame Of(const Machine& machine);
  /// Brings this frame up to the machine's output now: afterwards it is what Of(machine) gives,
  /// but for its damage. When this frame was taken from the same machine before, only the rows
  /// written since are copied, and the damage tells the very cells written since to a presenter
  /// that showed the frame as it was (the rows, as Of's, to one that showed an earlier one).
  /// Following a machine frame by frame so costs about the rows written, nothing when none is.
  void Update(const Machine& machine);
  /// The cells that can look different here than in an earlier frame, shown as that frame's mark
  /// says: those written since (the very cells when that frame is the one this was brought up
  /// from, or another with as many writes; else every cell of the rows written since), the mouse
  /// cursor's cells in both, and, when the blink phase or blink enable differ between the two
  /// (blink_changed), every cell whose attribute has bit 7. Every cell when the damage cannot
  /// tell: the frames are not of one machine, or this one is the earlier.
  CellSet ChangedSince(const FrameMark& shown, bool blink_changed) const;
  /// Frames are equal when everything they show is (their damage records aside).
  friend bool operator==(const Frame& a, const Frame& b) {
    return a.cells == b.cells && a.border == b.border && a.blink_on == b.blink_on &&
           a.blink_enabled == b.blink_enabled;
  }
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
