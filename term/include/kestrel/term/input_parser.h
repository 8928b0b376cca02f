/// \file
/// Turns the bytes a terminal sends into one ordered stream of events: PC keys, mouse reports and
/// the terminal's answers to queries, each where it came among the others.
///
/// Keys: the CSI and SS3 forms of the arrows, Home, End, PgUp, PgDn, Ins, Del and F1..F10; CR or
/// LF as Enter; DEL as Backspace; a lone ESC as Escape once 25 ms pass with nothing after it, and
/// an ESC followed by another ESC as Escape at once (GNU screen, holding a lone ESC back while
/// mouse reports are on, sends it with the next key's ESC); ESC and a letter as Alt and that
/// letter; control characters as themselves; UTF-8 as its code page 437 character, or nothing
/// where there is none. Unknown or broken sequences are dropped.
///
/// Time: the caller's clock (any steady clock in microseconds). It need not be the wall clock:
/// the live terminal counts on it only the time it spends waiting for the terminal's bytes, so
/// that while it writes to a terminal that reads slowly, nothing that waits grows older. What
/// may still become a key waits kEscapeTimeoutUs for more; the start of what can no longer be a
/// key (a mouse report, `CSI <`, `CSI M` and its bytes; an answer, `CSI ?`, `CSI >`, `CSI =`, a
/// CSI with an intermediate byte or with three parameters) waits kReportTimeoutUs, as no one
/// types such a start. Settled by time, such a start is dropped whole, never keys, and the rest
/// of it, when it comes within kReportTimeoutUs, is skipped: its parameter bytes and a final
/// byte that such a report or answer ends with (`M m` after `CSI <`, `c n R u y` after `CSI ?`),
/// or the older mouse encoding's remaining values. A report cut right after its ESC, or its
/// `ESC [`, cannot be told from Escape or Alt+[ and is read as they are.
///
/// While an answer is owed (AwaitAnswer: a query went out whose answer ends with a reply of a
/// kind, DA1 after the palette queries), what waits is not settled by its timeout: it waits until
/// that reply comes or the owed time ends, so that an answer coming late over a slow link, a few
/// bytes at a time, never becomes keys. Held past its own time so, a lone ESC goes on waiting
/// only for what can begin an answer (`[ ] P X _ ^ \`), and an `ESC [` only for what can go on
/// in one (digits, `; ? < = > M`); any other byte settles it as its time would have (Escape,
/// Escape and `[`) and is read after it, so that keys typed meanwhile keep their order.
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
/// Of these answers, the palette (OSC 4), the dynamic colours (OSC 10, 11), DA1, the status
/// report (`CSI 0 n`) and the cursor position are handed on as TerminalReply.
///
/// Mouse reports are not keys either; they are handed on as MouseReport. Every encoding is read
/// whichever was asked for: SGR (`CSI < b ; x ; y M` for a press or a motion, `m` for a release),
/// urxvt's (`CSI b ; x ; y M`, b plus 32), the older one (`CSI M` and three bytes, each the value
/// plus 32) and its UTF-8 form (each value of 96 or more plus 32 as a two-byte UTF-8 character;
/// a byte C2h..DFh followed by one of 80h..BFh is read so, which an older report at column 162
/// or more with a row of 96 or more would also be). A release in the older forms names no
/// button, so it is taken for the last button pressed. In b, bits 0..1 are the button (0 left,
/// 1 middle, 2 right, 3 none), 4 Shift, 8 Alt, 16 Ctrl, 32 a motion and 64 the wheel (64 up,
/// 65 down). Reports of other buttons, of the horizontal wheel, and at a column or row under 1
/// are dropped.
///
/// Nothing is kept between Feed calls but the bytes of a key or report still to complete and
/// the first bytes of an OSC: every event goes out with the call that completes it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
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
    kDeviceStatus,      ///< the status report, CSI 0 n: the terminal is there and well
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

/// One thing the terminal sent: a key, a mouse report or an answer to a query.
using InputEvent = std::variant<Key, MouseReport, TerminalReply>;

/// The terminal's bytes in, one ordered stream of events out.
class InputParser {
 public:
  static constexpr std::int64_t kEscapeTimeoutUs = 25'000;  ///< what may be a key waits this long
  /// What can no longer be a key (a report, an answer) waits this long for its end; its rest is
  /// skipped when it comes within this long after.
  static constexpr std::int64_t kReportTimeoutUs = 1'000'000;
  static constexpr std::size_t kLongestKeptString = 512;  ///< an OSC longer than this is skipped
  static constexpr std::size_t kLongestCsi = 128;  ///< a CSI with more parameter bytes is skipped
  static constexpr std::size_t kMostOwed = 8;      ///< answers owed at once (AwaitAnswer)

  /// Bytes read at now_us; returns the events they complete, in the order they came.
  std::vector<InputEvent> Feed(std::string_view bytes, std::int64_t now_us);
  /// The events that time alone completes: what waits, once its time is up (ExpiresAt).
  std::vector<InputEvent> Expire(std::int64_t now_us);
  /// A query went out whose answer ends with a reply of kind: until that reply comes, or until
  /// until_us, what waits waits for it (at most kMostOwed at once; more replaces the oldest).
  void AwaitAnswer(TerminalReply::Kind kind, std::int64_t until_us);
  /// True while bytes wait for more (or for their time) to complete a key or a report. False
  /// inside a control string, which has no timeout.
  bool Pending() const { return !pending_.empty(); }
  /// When Expire will settle the bytes that wait (in Feed's clock), if any wait.
  std::optional<std::int64_t> ExpiresAt() const;
  /// The bytes held between Feed calls (what waits and what is kept of a string): never more
  /// than about kLongestCsi + kLongestKeptString, whatever is fed.
  std::size_t BytesHeld() const { return pending_.capacity() + string_.capacity(); }

 private:
  /// Where the bytes go next: to keys, into an OSC, into another control string, or past the
  /// rest of a CSI too long to read.
  enum class Mode : std::uint8_t { kKeys, kOsc, kOtherString, kLongCsi };
  /// The rest of a report or answer that time settled, skipped as it comes: a CSI's parameter
  /// bytes and final byte, or the older mouse encoding's remaining values.
  struct Tail {
    enum class Kind : std::uint8_t { kNone, kCsi, kOlderMouse };
    Kind kind = Kind::kNone;
    int values_left = 0;      ///< kOlderMouse: values still to come
    bool lead_seen = false;   ///< kOlderMouse: a UTF-8 lead byte whose second byte may follow
    std::size_t skipped = 0;  ///< kCsi: parameter bytes skipped so far
    char head = 0;            ///< kCsi: its first parameter byte, which says how it ends
    std::int64_t since = 0;   ///< when its last byte came (or it was dropped)
  };
  struct Owed {
    TerminalReply::Kind kind;
    std::int64_t until;
  };

  /// Reads bytes from the front; returns how many it used. What it leaves is the start of a
  /// key that needs more bytes (none left with finish, where such starts are settled).
  std::size_t Run(std::string_view bytes, bool finish, std::vector<InputEvent>& events);
  /// Reads the bytes of a control string up to its end; returns how many it used (not the ESC
  /// that ends it).
  std::size_t ReadString(std::string_view bytes, std::vector<InputEvent>& events);
  /// The string just ended: its replies handed on.
  void EndString(std::vector<InputEvent>& events);
  /// A reply handed on; an answer owed of its kind is paid.
  void AddReply(TerminalReply reply, std::vector<InputEvent>& events);
  /// Skips what comes of a settled report's rest; returns how many bytes it used.
  std::size_t SkipTail(std::string_view bytes);
  /// The latest end of the answers owed at now_us (those past it forgotten), if any is owed.
  std::optional<std::int64_t> OwedUntil(std::int64_t now_us);

  std::string pending_;
  std::int64_t pending_since_ = 0;
  std::int64_t now_us_ = 0;  // the time of the Feed or Expire under way
  Mode mode_ = Mode::kKeys;
  std::string string_;  // the first kLongestKeptString bytes of an OSC
  bool string_too_long_ = false;
  bool st_may_follow_ = false;  // the ESC in front ended a string: with a `\` it is the ST
  Tail tail_;
  std::vector<Owed> owed_;
  MouseButton last_pressed_ = MouseButton::kLeft;  // what a release of the older forms ends
};

}  // namespace kestrel
