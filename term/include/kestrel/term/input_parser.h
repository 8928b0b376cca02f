/// \file
/// Turns the bytes a terminal sends into PC keys: the CSI and SS3 forms of the arrows, Home, End,
/// PgUp, PgDn, Ins, Del and F1..F10; CR or LF as Enter; DEL as Backspace; a lone ESC as Escape
/// once 25 ms pass with nothing after it; ESC and a letter as Alt and that letter; control
/// characters as themselves; UTF-8 as its code page 437 character, or nothing where there is
/// none. Unknown or broken sequences are dropped; no key ever waits for more than 25 ms.
///
/// What the terminal says back to a query is never a key. Control strings (OSC `ESC ]`, DCS
/// `ESC P`, APC `ESC _`, PM `ESC ^`, SOS `ESC X`) run to BEL or ST (`ESC \`), any length, split
/// over any reads. An ESC inside a string ends it: followed by `\` it is the ST, followed by
/// another ESC it is dropped, otherwise that ESC begins the next sequence (so an ESC alone, with
/// nothing after it, is Escape once the 25 ms pass). CAN or SUB abandons a string. A string waits
/// for its end however long that takes: while inside one nothing is Pending and nothing expires.
/// `ESC P` and `ESC X` begin a string only when a printable character other than a letter follows
/// (a DCS answer begins with a digit or a sign); followed by a letter, a control character, or by
/// nothing within 25 ms, they are Alt+P and Alt+X. The 8-bit forms (90h DCS, 98h SOS, 9Dh OSC,
/// 9Eh PM, 9Fh APC, 9Ch ST) are not read as such: a stray one (a broken UTF-8 character, a key of
/// an 8-bit code page) would begin a string that swallows every key up to the next BEL, so they
/// stay dropped like any stray byte. A string's bytes are read as they come and not kept, except
/// the first kLongestKeptString bytes of an OSC, which carry the colour answers; a longer OSC is
/// skipped to its end and nothing of it read.
///
/// CSI answers are not keys either: those with a private prefix (`?`, `>`, `=`, `<`) or an
/// intermediate byte (DA1, DA2, DECRPM, DSR answers), and the cursor position report
/// `CSI row ; column R`, except that `CSI R` and `CSI 1 ; m R` (m 2..16) are F3 with and without
/// modifiers, so a cursor position report of row 1, columns 2..16 reads as F3 (ask with
/// `CSI ? 6 n`, whose answer `CSI ? row ; column R` is unambiguous). A CSI with more than
/// kLongestCsi parameter bytes is skipped to its final byte, whatever it holds.
///
/// Of these answers, the palette (OSC 4), the dynamic colours (OSC 10, 11), DA1 and the cursor
/// position are handed on as TerminalReply by TakeReplies.
///
/// Mouse reports are not keys either; they are handed on as MouseReport by TakeMouse. Both
/// encodings are read whichever was asked for: SGR (`CSI < b ; x ; y M` for a press or a motion,
/// `m` for a release) and the older one (`CSI M` and three bytes, each the value plus 32; a
/// release there names no button, so it is taken for the last button pressed). In b, bits 0..1
/// are the button (0 left, 1 middle, 2 right, 3 none), 4 Shift, 8 Alt, 16 Ctrl, 32 a motion and
/// 64 the wheel (64 up, 65 down). Reports of other buttons, of the horizontal wheel, and at a
/// column or row under 1 are dropped. A report that its 25 ms leave unfinished is dropped.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kestrel/pc/machine.h"
#include "kestrel/pc/mouse.h"

namespace kestrel {

/// What the terminal said back to a query, as read from its input.
struct TerminalReply {
  /// The query a reply answers.
  enum class Kind {
    kPaletteColour,     ///< OSC 4: palette entry `index` is `colour`
    kDynamicColour,     ///< OSC 10 (foreground, index 10) or OSC 11 (background, index 11)
    kDeviceAttributes,  ///< DA1: CSI ? ... c
    kCursorPosition,    ///< CSI row ; column R
  };
  Kind kind = Kind::kDeviceAttributes;  ///< the query it answers
  int index = 0;                        ///< the palette entry (0..255), or 10 / 11
  std::string colour;      ///< the colour as the terminal wrote it, e.g. "rgb:aaaa/0000/0000"
  std::uint8_t red = 0;    ///< the colour's red in 8 bits
  std::uint8_t green = 0;  ///< its green in 8 bits
  std::uint8_t blue = 0;   ///< its blue in 8 bits
  int row = 0;             ///< kCursorPosition: the row, 1-based
  int column = 0;          ///< kCursorPosition: the column, 1-based
  /// Replies are equal when every field is.
  friend bool operator==(const TerminalReply&, const TerminalReply&) = default;
};

/// A mouse report as the terminal sent it, in the terminal's cells.
struct MouseReport {
  MouseAction action = MouseAction::kMove;  ///< what happened
  MouseButton button = MouseButton::kLeft;  ///< the button pressed or released
  int row = 1;                              ///< the terminal's row, 1-based
  int column = 1;                           ///< the terminal's column, 1-based
  std::uint8_t modifiers = 0;               ///< kMouseShift, kMouseAlt, kMouseCtrl
  /// Reports are equal when every field is.
  friend bool operator==(const MouseReport&, const MouseReport&) = default;
};

/// The terminal's bytes in, PC keys and replies out.
class InputParser {
 public:
  static constexpr std::int64_t kEscapeTimeoutUs = 25'000;  ///< a lone ESC is Escape after this
  static constexpr std::size_t kLongestKeptString = 512;    ///< an OSC longer than this is skipped
  static constexpr std::size_t kLongestCsi = 128;   ///< a CSI with more parameter bytes is skipped
  static constexpr std::size_t kMostReplies = 512;  ///< replies kept between TakeReplies calls

  /// Bytes read at now_us (any steady clock in microseconds); returns the keys they complete.
  std::vector<Key> Feed(std::string_view bytes, std::int64_t now_us);
  /// The keys that time alone completes: an ESC, or the start of a sequence, left alone 25 ms.
  std::vector<Key> Expire(std::int64_t now_us);
  /// True while bytes wait for more (or for the timeout) to complete a key. False inside a
  /// control string, which has no timeout.
  bool Pending() const { return !pending_.empty(); }
  /// When Expire will settle the bytes that wait (in Feed's clock), if any wait.
  std::optional<std::int64_t> ExpiresAt() const {
    if (pending_.empty()) return std::nullopt;
    return pending_since_ + kEscapeTimeoutUs;
  }
  /// The replies read since the last call, in the order they came; beyond kMostReplies, later
  /// ones are dropped.
  std::vector<TerminalReply> TakeReplies();
  /// The mouse reports read since the last call, in order; beyond kMostReplies, later ones are
  /// dropped.
  std::vector<MouseReport> TakeMouse();
  /// The bytes held between Feed calls (what waits and what is kept of a string): never more
  /// than about kLongestCsi + kLongestKeptString, whatever is fed.
  std::size_t BytesHeld() const { return pending_.capacity() + string_.capacity(); }

 private:
  /// Where the bytes go next: to keys, into an OSC, into another control string, or past the
  /// rest of a CSI too long to read.
  enum class Mode : std::uint8_t { kKeys, kOsc, kOtherString, kLongCsi };

  /// Reads bytes from the front; returns how many it used. What it leaves is the start of a
  /// key that needs more bytes (none left with finish, where such starts are settled).
  std::size_t Run(std::string_view bytes, bool finish, std::vector<Key>& keys);
  /// Reads the bytes of a control string up to its end; returns how many it used (not the ESC
  /// that ends it).
  std::size_t ReadString(std::string_view bytes);
  /// The string just ended: its replies handed on.
  void EndString();
  void AddReply(TerminalReply reply);

  std::string pending_;
  std::int64_t pending_since_ = 0;
  Mode mode_ = Mode::kKeys;
  std::string string_;  // the first kLongestKeptString bytes of an OSC
  bool string_too_long_ = false;
  bool st_may_follow_ = false;  // the ESC in front ended a string: with a `\` it is the ST
  std::vector<TerminalReply> replies_;
  std::vector<MouseReport> mouse_;
  MouseButton last_pressed_ = MouseButton::kLeft;  // what a release of the older encoding ends
};

}  // namespace kestrel
