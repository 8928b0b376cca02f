#include "kestrel/term/input_parser.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <optional>
#include <utility>

#include "kestrel/pc/cp437.h"
#include "kestrel/pc/keys.h"

namespace kestrel {
namespace {

constexpr std::uint8_t kEsc = 0x1B;

using keys::kDel;
using keys::kDown;
using keys::kEnd;
using keys::kHome;
using keys::kIns;
using keys::kLeft;
using keys::kPgDn;
using keys::kPgUp;
using keys::kRight;
using keys::kUp;
constexpr Key F(int n) {
  return keys::Function(n);
}

std::optional<Key> FinalKey(char final) {
  switch (final) {
    case 'A':
      return kUp;
    case 'B':
      return kDown;
    case 'C':
      return kRight;
    case 'D':
      return kLeft;
    case 'H':
      return kHome;
    case 'F':
      return kEnd;
    case 'P':
      return F(1);
    case 'Q':
      return F(2);
    case 'R':
      return F(3);
    case 'S':
      return F(4);
    default:
      return std::nullopt;
  }
}

std::optional<Key> TildeKey(int code) {
  switch (code) {
    case 1:
    case 7:
      return kHome;
    case 2:
      return kIns;
    case 3:
      return kDel;
    case 4:
    case 8:
      return kEnd;
    case 5:
      return kPgUp;
    case 6:
      return kPgDn;
    case 11:
    case 12:
    case 13:
    case 14:
    case 15:
      return F(code - 10);
    case 17:
    case 18:
    case 19:
    case 20:
    case 21:
      return F(code - 11);
    default:
      return std::nullopt;
  }
}

// The first parameter of a CSI sequence's parameter bytes (0 when none).
int FirstParameter(std::string_view params) {
  int n = 0;
  for (const char c : params) {
    if (c < '0' || c > '9') break;
    n = std::min(n * 10 + (c - '0'), 10'000);
  }
  return n;
}

// What one step makes of the bytes at the front of what waits: a key, a reply, the start of a
// control string or of a CSI too long to read, or nothing (bytes that mean no key: dropped),
// with the bytes it used; or "need more" when they may be the start of a longer key and more
// may come. A step decides on the bytes it has seen alone, so the same bytes give the same steps
// however they are split into reads.
struct Step {
  enum class Kind {
    kKey,
    kDrop,
    kNeedMore,
    kReply,
    kOsc,
    kOtherString,
    kLongCsi,
    kMouse,
    kDropUnfinished,  // a report or answer that time settled: dropped, its rest skipped
  };
  Kind kind;
  Key key{};
  std::size_t used = 0;
  TerminalReply reply{};
  MouseReport mouse{};
  bool older_release = false;  // a release of the older forms: its button is the last pressed
  // kDropUnfinished: what is still to come of it.
  bool older_tail = false;  // the older mouse encoding's values (else a CSI's rest)
  int values_left = 0;
  bool lead_seen = false;
  char head = 0;  // a CSI's first parameter byte
  static Step KeyOf(Key key, std::size_t used) { return {Kind::kKey, key, used}; }
  static Step Drop(std::size_t used) { return {Kind::kDrop, {}, used}; }
  static Step KeyOrDrop(std::optional<Key> key, std::size_t used) {
    return key ? KeyOf(*key, used) : Drop(used);
  }
  static Step NeedMore() { return {Kind::kNeedMore, {}, 0}; }
  static Step Begin(Kind kind, std::size_t used) { return {kind, {}, used}; }
  static Step ReplyOf(TerminalReply reply, std::size_t used) {
    return {Kind::kReply, {}, used, std::move(reply)};
  }
  static Step MouseOf(MouseReport mouse, std::size_t used, bool older_release = false) {
    return {Kind::kMouse, {}, used, {}, mouse, older_release};
  }
  static Step DropUnfinished(std::size_t used) { return {Kind::kDropUnfinished, {}, used}; }
  static Step DropUnfinishedOlder(std::size_t used, int values_left, bool lead_seen) {
    Step step = DropUnfinished(used);
    step.older_tail = true;
    step.values_left = values_left;
    step.lead_seen = lead_seen;
    return step;
  }
};

std::uint8_t At(std::string_view bytes, std::size_t k) {
  return static_cast<std::uint8_t>(bytes[k]);
}

bool IsFinalByte(std::uint8_t b) {
  return b >= 0x40 && b <= 0x7E;
}

// Parameter and intermediate bytes of a CSI.
bool IsCsiByte(std::uint8_t b) {
  return b >= 0x20 && b < 0x40;
}

bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}

// Numbers separated by ';', each of one or more digits: how many, and the first few; or
// nothing when a field is empty or holds anything else.
struct Numbers {
  std::array<int, 4> n{};
  std::size_t count = 0;
};
std::optional<Numbers> ReadNumbers(std::string_view s) {
  Numbers out;
  std::size_t k = 0;
  while (true) {
    if (k >= s.size() || !IsDigit(s[k])) return std::nullopt;
    int v = 0;
    for (; k < s.size() && IsDigit(s[k]); ++k) v = std::min(v * 10 + (s[k] - '0'), 10'000);
    if (out.count < out.n.size()) out.n[out.count] = v;
    ++out.count;
    if (k == s.size()) return out;
    if (s[k++] != ';') return std::nullopt;
  }
}

TerminalReply CursorPosition(int row, int column) {
  TerminalReply r;
  r.kind = TerminalReply::Kind::kCursorPosition;
  r.row = row;
  r.column = column;
  return r;
}

// CSI ... R: F3 plain (`CSI R`) or with a modifier (`CSI 1 ; m R`), else a cursor position
// report.
Step FinalR(std::string_view params, std::size_t used) {
  if (params.empty()) return Step::KeyOf(F(3), used);
  const std::optional<Numbers> n = ReadNumbers(params);
  if (!n || n->count != 2) return Step::Drop(used);
  if (n->n[0] == 1 && n->n[1] >= 2 && n->n[1] <= 16) return Step::KeyOf(F(3), used);
  if (n->n[0] < 1 || n->n[1] < 1) return Step::Drop(used);
  return Step::ReplyOf(CursorPosition(n->n[0], n->n[1]), used);
}

// CSI ? ...: DA1 (`CSI ? 62 ; 22 c`) and the extended cursor position report
// (`CSI ? row ; column ; page R`); the rest is dropped.
Step PrivateCsi(std::string_view params, char final, std::size_t used) {
  const std::optional<Numbers> n = ReadNumbers(params.substr(1));
  if (n && final == 'c') {
    TerminalReply r;
    r.kind = TerminalReply::Kind::kDeviceAttributes;
    return Step::ReplyOf(std::move(r), used);
  }
  if (n && final == 'R' && n->count >= 2 && n->count <= 3 && n->n[0] >= 1 && n->n[1] >= 1)
    return Step::ReplyOf(CursorPosition(n->n[0], n->n[1]), used);
  return Step::Drop(used);
}

// A mouse report's button byte (less 32 in the older encoding) and place, or nothing for a
// button or wheel not read. pressed: an SGR press (M) or release (m); the older encoding says a
// release by button 3 without a motion.
std::optional<MouseReport> MouseOfReport(int b, int column, int row, bool sgr, bool pressed) {
  if (column < 1 || row < 1 || b < 0 || b >= 128) return std::nullopt;
  MouseReport m;
  m.column = column;
  m.row = row;
  m.modifiers = static_cast<std::uint8_t>(((b & 4) ? kMouseShift : 0) | ((b & 8) ? kMouseAlt : 0) |
                                          ((b & 16) ? kMouseCtrl : 0));
  const int button = b & 3;
  if (b & 64) {
    if ((b & 32) || button > 1) return std::nullopt;  // the horizontal wheel, or a wheel drag
    m.action = button == 0 ? MouseAction::kWheelUp : MouseAction::kWheelDown;
    return m;
  }
  constexpr MouseButton kButtons[] = {MouseButton::kLeft, MouseButton::kMiddle, MouseButton::kRight,
                                      MouseButton::kLeft};
  m.button = kButtons[button];
  if (b & 32) {
    m.action = MouseAction::kMove;
  } else if (sgr) {
    m.action = pressed ? MouseAction::kPress : MouseAction::kRelease;
  } else {
    m.action = button == 3 ? MouseAction::kRelease : MouseAction::kPress;
  }
  return m;
}

// CSI < b ; x ; y M or m: an SGR mouse report; any other CSI < is dropped.
Step SgrMouse(std::string_view params, char final, std::size_t used) {
  const std::optional<Numbers> n = ReadNumbers(params.substr(1));
  if (!n || n->count != 3 || (final != 'M' && final != 'm')) return Step::Drop(used);
  const std::optional<MouseReport> m = MouseOfReport(n->n[0], n->n[1], n->n[2], true, final == 'M');
  // An SGR release of no button in particular (button 3) is read as the left one's.
  return m ? Step::MouseOf(*m, used) : Step::Drop(used);
}

bool IsUtf8Lead(std::uint8_t b) {
  return b >= 0xC2 && b <= 0xDF;
}

bool IsUtf8Continuation(std::uint8_t b) {
  return b >= 0x80 && b <= 0xBF;
}

// CSI M and three values: a mouse report of the older encoding, each value plus 32 in a byte, or
// of its UTF-8 form, where a value plus 32 of 128 or more is a two-byte UTF-8 character (a lead
// byte C2h..DFh and a byte 80h..BFh; a lead byte followed by anything else is the byte itself).
// Settled by time before its values came, it is dropped whole and the values still to come are
// skipped.
Step OlderMouse(std::string_view bytes, bool finish) {
  std::array<int, 3> value{};
  std::size_t k = 3;
  for (int v = 0; v < 3; ++v) {
    if (k >= bytes.size()) {
      return finish ? Step::DropUnfinishedOlder(bytes.size(), 3 - v, false) : Step::NeedMore();
    }
    const std::uint8_t b = At(bytes, k);
    if (IsUtf8Lead(b)) {
      if (k + 1 >= bytes.size()) {
        if (!finish) return Step::NeedMore();
        if (v < 2) return Step::DropUnfinishedOlder(bytes.size(), 2 - v, true);
        value[v] = b - 32;  // the last value, and nothing after it: the byte itself
        ++k;
        continue;
      }
      const std::uint8_t c = At(bytes, k + 1);
      if (IsUtf8Continuation(c)) {
        value[v] = (((b & 0x1F) << 6) | (c & 0x3F)) - 32;
        k += 2;
        continue;
      }
    }
    value[v] = b - 32;
    ++k;
  }
  const std::optional<MouseReport> m = MouseOfReport(value[0], value[1], value[2], false, false);
  if (!m) return Step::Drop(k);
  return Step::MouseOf(*m, k, m->action == MouseAction::kRelease);
}

// CSI b ; x ; y M: urxvt's mouse report, b plus 32 as in the older encoding, x and y in decimal.
Step UrxvtMouse(std::string_view params, std::size_t used) {
  const std::optional<Numbers> n = ReadNumbers(params);
  if (!n || n->count != 3) return Step::Drop(used);
  const std::optional<MouseReport> m = MouseOfReport(n->n[0] - 32, n->n[1], n->n[2], false, false);
  if (!m) return Step::Drop(used);
  return Step::MouseOf(*m, used, m->action == MouseAction::kRelease);
}

// True while a CSI's parameter bytes so far (after `ESC [`) may still make a key: none, the
// Linux console's `[`, or digits with at most one `;` between them. What has a private prefix,
// an intermediate byte or a third parameter is a report or an answer, and the older mouse
// encoding's `M` is followed by its values.
bool CsiMayBeKey(std::string_view params) {
  if (params.empty() || params[0] == '[') return true;
  if (!IsDigit(params[0]) && params[0] != ';') return false;
  int semicolons = 0;
  for (const char c : params) {
    if (c == ';') {
      if (++semicolons == 2) return false;
    } else if (!IsDigit(c)) {
      return false;
    }
  }
  return true;
}

// ESC [ ...: parameter bytes, then a final byte. ESC [ [ A .. E are F1..F5 (the Linux console).
// Settled by time before its final byte, a start that may still be a key is Escape and the rest
// is read afresh; any other (a report, an answer) is dropped whole, and its rest skipped as it
// comes. One with more than kLongestCsi parameter bytes is skipped to its end.
Step ParseCsi(std::string_view bytes, bool finish) {
  std::size_t end = 2;
  if (end < bytes.size() && bytes[end] == '[') ++end;
  while (end < bytes.size() && IsCsiByte(At(bytes, end))) {
    ++end;
    if (end - 2 > InputParser::kLongestCsi) return Step::Begin(Step::Kind::kLongCsi, end);
  }
  if (end >= bytes.size()) {
    if (!finish) return Step::NeedMore();
    if (CsiMayBeKey(bytes.substr(2))) return Step::KeyOf(Key::Char(kEsc), 1);
    Step step = Step::DropUnfinished(bytes.size());
    step.head = bytes[2];
    return step;
  }
  // A broken sequence: dropped, and the byte that broke it read afresh.
  if (!IsFinalByte(At(bytes, end))) return Step::Drop(end);
  const char final = bytes[end];
  const std::string_view params = bytes.substr(2, end - 2);
  const std::size_t used = end + 1;
  // Intermediate bytes mark an answer (DECRPM's `$ y`) or a command, never a key.
  for (const char c : params) {
    if (c >= 0x20 && c < 0x30) return Step::Drop(used);
  }
  if (params.empty() && final == 'M') return OlderMouse(bytes, finish);
  if (params.empty() || IsDigit(params[0]) || params[0] == ';') {
    if (final == 'R') return FinalR(params, used);
    if (final == 'M' && !params.empty()) return UrxvtMouse(params, used);
    if (final == 'n' && params == "0") {
      TerminalReply r;
      r.kind = TerminalReply::Kind::kDeviceStatus;
      return Step::ReplyOf(std::move(r), used);
    }
    return Step::KeyOrDrop(final == '~' ? TildeKey(FirstParameter(params)) : FinalKey(final), used);
  }
  if (params[0] == '[' && final >= 'A' && final <= 'E')
    return Step::KeyOf(F(final - 'A' + 1), used);
  if (params[0] == '?') return PrivateCsi(params, final, used);
  if (params[0] == '<') return SgrMouse(params, final, used);
  return Step::Drop(used);  // another private prefix: `>`, `=`
}

// ESC O and a final byte: the arrows, Home, End, F1..F4. Settled by time as ESC O alone, it is
// Alt+O.
Step ParseSs3(std::string_view bytes, bool finish) {
  if (bytes.size() == 2) return finish ? Step::KeyOf(keys::Alt('o'), 2) : Step::NeedMore();
  if (!IsFinalByte(At(bytes, 2))) return Step::Drop(2);  // the byte read afresh
  return Step::KeyOrDrop(FinalKey(bytes[2]), 3);
}

// ESC P and ESC X: a DCS or SOS string when a printable character other than a letter follows,
// else Alt+P or Alt+X (the byte after read afresh).
Step ParseAltOrString(std::string_view bytes, bool finish, Step::Kind string) {
  if (bytes.size() == 2) return finish ? Step::KeyOf(keys::Alt(bytes[1]), 2) : Step::NeedMore();
  const std::uint8_t b2 = At(bytes, 2);
  if (b2 >= 0x20 && b2 <= 0x7E && !std::isalpha(b2)) return Step::Begin(string, 2);
  return Step::KeyOf(keys::Alt(bytes[1]), 2);
}

// What starts with ESC: a sequence, a control string, Alt and a letter, or Escape (alone once
// time settles it, or before anything else). After a control string, ESC \ is its ST, and an
// ESC that ended a string is never Escape: alone, or before what starts no sequence, it is
// dropped (rxvt-unicode ends its answers with an ESC alone).
Step ParseEscape(std::string_view bytes, bool finish, bool st_may_follow) {
  if (bytes.size() == 1) {
    if (!finish) return Step::NeedMore();
    return st_may_follow ? Step::Drop(1) : Step::KeyOf(Key::Char(kEsc), 1);
  }
  const std::uint8_t b1 = At(bytes, 1);
  if (st_may_follow && b1 == '\\') return Step::Drop(2);
  // Another ESC begins the next sequence in its place (answers one after another, each ended
  // by an ESC alone).
  if (st_may_follow && b1 == kEsc) return Step::Drop(1);
  switch (b1) {
    case '[':
      return ParseCsi(bytes, finish);
    case 'O':
      return ParseSs3(bytes, finish);
    case ']':
      return Step::Begin(Step::Kind::kOsc, 2);
    case '_':
    case '^':
      return Step::Begin(Step::Kind::kOtherString, 2);
    case 'P':
    case 'X':
      return ParseAltOrString(bytes, finish, Step::Kind::kOtherString);
    default:
      break;
  }
  if (std::isalpha(b1)) return Step::KeyOf(keys::Alt(bytes[1]), 2);
  return st_may_follow ? Step::Drop(1) : Step::KeyOf(Key::Char(kEsc), 1);
}

// A UTF-8 character of two or more bytes, decoded strictly: its code page 437 character, or
// nothing where there is none. An ill-formed one is dropped at once, as far as it went (its
// maximal subpart), and the rest read afresh; a well-formed start waits for its other bytes,
// and is dropped if time settles it first.
Step ParseUtf8(std::string_view bytes, bool finish) {
  const Utf8Char c = DecodeUtf8(bytes);
  if (c.length == 0) return c.incomplete && !finish ? Step::NeedMore() : Step::Drop(c.used);
  const std::optional<std::uint8_t> code = UnicodeToCp437(c.code);
  return code ? Step::KeyOf(Key::Char(*code), c.length) : Step::Drop(c.length);
}

// One key, or nothing, from the front of bytes (never empty).
Step ParseOne(std::string_view bytes, bool finish, bool st_may_follow) {
  const std::uint8_t b = At(bytes, 0);
  if (b == kEsc) return ParseEscape(bytes, finish, st_may_follow);
  if (b == '\r' || b == '\n') return Step::KeyOf(keys::kEnter, 1);
  if (b == 0x7F) return Step::KeyOf(keys::kBackspace, 1);
  if (b < 0x80) return Step::KeyOf(Key::Char(b), 1);
  return ParseUtf8(bytes, finish);
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

char Lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// `rgb:R/G/B`, each channel 1 to 4 hex digits: its colour written afresh in lower case and its
// channels scaled to 8 bits (the value over the channel's largest, rounded), or false.
bool ReadColour(std::string_view s, TerminalReply& reply) {
  if (s.size() < 4 || Lower(s[0]) != 'r' || Lower(s[1]) != 'g' || Lower(s[2]) != 'b' || s[3] != ':')
    return false;
  std::string colour = "rgb:";
  std::array<std::uint8_t, 3> channel{};
  std::size_t k = 4;
  for (std::size_t c = 0; c < 3; ++c) {
    if (c > 0) {
      if (k >= s.size() || s[k] != '/') return false;
      colour += '/';
      ++k;
    }
    int value = 0, max = 0, digits = 0;
    for (; k < s.size() && HexDigit(s[k]) >= 0; ++k, ++digits) {
      if (digits == 4) return false;
      value = value * 16 + HexDigit(s[k]);
      max = max * 16 + 15;
      colour += Lower(s[k]);
    }
    if (digits == 0) return false;
    channel[c] = static_cast<std::uint8_t>((value * 255 + max / 2) / max);
  }
  if (k != s.size()) return false;
  reply.colour = std::move(colour);
  reply.red = channel[0];
  reply.green = channel[1];
  reply.blue = channel[2];
  return true;
}

// A palette entry: 1 to 3 digits, 0..255.
std::optional<int> ColourIndex(std::string_view s) {
  if (s.empty() || s.size() > 3) return std::nullopt;
  int n = 0;
  for (const char c : s) {
    if (!IsDigit(c)) return std::nullopt;
    n = n * 10 + (c - '0');
  }
  return n <= 255 ? std::optional<int>(n) : std::nullopt;
}

// The ';'-separated fields of s.
std::vector<std::string_view> Fields(std::string_view s) {
  std::vector<std::string_view> out;
  while (true) {
    const std::size_t semi = s.find(';');
    out.push_back(s.substr(0, semi));
    if (semi == std::string_view::npos) return out;
    s.remove_prefix(semi + 1);
  }
}

// The replies an OSC carries: OSC 4 with pairs of entry and colour, OSC 10 or 11 with colours
// for that entry and those after it (10 foreground, 11 background; later ones not read). Fields
// that are not well formed are dropped.
std::vector<TerminalReply> OscReplies(std::string_view content) {
  std::vector<TerminalReply> out;
  const std::vector<std::string_view> fields = Fields(content);
  if (fields[0] == "4") {
    for (std::size_t k = 1; k + 1 < fields.size(); k += 2) {
      TerminalReply r;
      r.kind = TerminalReply::Kind::kPaletteColour;
      const std::optional<int> index = ColourIndex(fields[k]);
      if (!index || !ReadColour(fields[k + 1], r)) continue;
      r.index = *index;
      out.push_back(std::move(r));
    }
  } else if (fields[0] == "10" || fields[0] == "11") {
    const int first = fields[0] == "10" ? 10 : 11;
    for (std::size_t k = 1; k < fields.size() && first + static_cast<int>(k) - 1 <= 11; ++k) {
      TerminalReply r;
      r.kind = TerminalReply::Kind::kDynamicColour;
      r.index = first + static_cast<int>(k) - 1;
      if (ReadColour(fields[k], r)) out.push_back(std::move(r));
    }
  }
  return out;
}

constexpr char kBel = 0x07;
constexpr char kCan = 0x18;
constexpr char kSub = 0x1A;

// How long what waits may wait for more before time settles it: a start that may still be a
// key, kEscapeTimeoutUs; a report's or an answer's, kReportTimeoutUs.
std::int64_t TimeoutOf(std::string_view pending) {
  if (pending.size() >= 3 && At(pending, 0) == kEsc && pending[1] == '[' &&
      !CsiMayBeKey(pending.substr(2))) {
    return InputParser::kReportTimeoutUs;
  }
  return InputParser::kEscapeTimeoutUs;
}

// Whether final can end the rest of a CSI dropped unfinished, by its first parameter byte: an
// SGR mouse report M or m, urxvt's M, an answer with `?` (DA1, DSR, the cursor position,
// DECRPM, the keyboard flags), `>` or `=` (DA2, DA3) its own, and any other any final byte.
bool TailEndsWith(char head, char final) {
  std::string_view finals;
  if (head == '<') {
    finals = "Mm";
  } else if (head == '?') {
    finals = "cnRuy";
  } else if (head == '>' || head == '=') {
    finals = "c";
  } else if (IsDigit(head) || head == ';') {
    finals = "M~Rn";
  } else {
    return true;
  }
  return finals.find(final) != std::string_view::npos;
}

// Whether a byte that comes after what waits has had its own time (it waits only for an answer
// owed) may still be part of that answer: after an ESC, what begins a sequence or a string;
// after `ESC [`, what begins a report or an answer. Anything else settles what waits first.
bool MayContinueAnswer(std::string_view pending, std::uint8_t b) {
  if (pending.size() == 1 && At(pending, 0) == kEsc)
    return std::string_view("[]PX_^\\").find(static_cast<char>(b)) != std::string_view::npos;
  if (pending.size() == 2 && At(pending, 0) == kEsc && pending[1] == '[')
    return IsDigit(static_cast<char>(b)) ||
           std::string_view(";?<=>M").find(static_cast<char>(b)) != std::string_view::npos;
  return true;
}

}  // namespace

std::vector<InputEvent> InputParser::Feed(std::string_view bytes, std::int64_t now_us) {
  std::vector<InputEvent> events;
  now_us_ = now_us;
  const std::optional<std::int64_t> owed = OwedUntil(now_us);
  if (tail_.kind != Tail::Kind::kNone && now_us - tail_.since > kReportTimeoutUs) tail_ = {};
  std::size_t i = 0;
  while (i < bytes.size()) {
    if (pending_.empty()) {
      const std::size_t used = Run(bytes.substr(i), false, events);
      pending_.assign(bytes.substr(i + used));
      pending_since_ = now_us;
      break;
    }
    // What waits had its own time and waits only for an answer owed: a byte that cannot be
    // part of that answer settles it as its time would have, and is read after it.
    if (owed && now_us - pending_since_ >= TimeoutOf(pending_) &&
        !MayContinueAnswer(pending_, static_cast<std::uint8_t>(bytes[i]))) {
      std::string waiting = std::move(pending_);
      pending_.clear();
      pending_.assign(waiting, Run(waiting, true, events));
      continue;
    }
    // Bytes that wait for more get one byte at a time, so that what waits never grows past the
    // key it may become and a control string's bytes never join it.
    std::string waiting = std::move(pending_);
    pending_.clear();
    waiting.push_back(bytes[i++]);
    const std::size_t used = Run(waiting, false, events);
    pending_.assign(waiting, used);
    // The time runs from when the bytes still waiting began to wait.
    if (used > 0) pending_since_ = now_us;
  }
  return events;
}

std::vector<InputEvent> InputParser::Expire(std::int64_t now_us) {
  std::vector<InputEvent> events;
  now_us_ = now_us;
  OwedUntil(now_us);
  const std::optional<std::int64_t> at = ExpiresAt();
  if (at && now_us >= *at) {
    std::string waiting = std::move(pending_);
    pending_.clear();
    pending_.assign(waiting, Run(waiting, true, events));
  }
  return events;
}

void InputParser::AwaitAnswer(TerminalReply::Kind kind, std::int64_t until_us) {
  if (owed_.size() >= kMostOwed) owed_.erase(owed_.begin());
  owed_.push_back({kind, until_us});
}

std::optional<std::int64_t> InputParser::ExpiresAt() const {
  if (pending_.empty()) return std::nullopt;
  std::int64_t at = pending_since_ + TimeoutOf(pending_);
  for (const Owed& o : owed_) at = std::max(at, o.until);
  return at;
}

std::optional<std::int64_t> InputParser::OwedUntil(std::int64_t now_us) {
  std::erase_if(owed_, [now_us](const Owed& o) { return o.until <= now_us; });
  std::optional<std::int64_t> until;
  for (const Owed& o : owed_) until = std::max(until.value_or(o.until), o.until);
  return until;
}

std::size_t InputParser::Run(std::string_view bytes, bool finish, std::vector<InputEvent>& events) {
  std::size_t i = 0;
  while (i < bytes.size()) {
    if (mode_ == Mode::kOsc || mode_ == Mode::kOtherString) {
      i += ReadString(bytes.substr(i), events);
      continue;
    }
    if (mode_ == Mode::kLongCsi) {
      // The rest of its parameters, and its final byte; another byte ends it and is read afresh.
      while (i < bytes.size() && IsCsiByte(At(bytes, i))) ++i;
      if (i < bytes.size()) {
        if (IsFinalByte(At(bytes, i))) ++i;
        mode_ = Mode::kKeys;
      }
      continue;
    }
    if (tail_.kind != Tail::Kind::kNone) {
      i += SkipTail(bytes.substr(i));
      continue;
    }
    Step step = ParseOne(bytes.substr(i), finish, st_may_follow_);
    if (step.kind == Step::Kind::kNeedMore) break;
    st_may_follow_ = false;
    switch (step.kind) {
      case Step::Kind::kKey:
        events.emplace_back(step.key);
        break;
      case Step::Kind::kReply:
        AddReply(std::move(step.reply), events);
        break;
      case Step::Kind::kMouse:
        if (step.older_release) step.mouse.button = last_pressed_;
        if (step.mouse.action == MouseAction::kPress) last_pressed_ = step.mouse.button;
        events.emplace_back(step.mouse);
        break;
      case Step::Kind::kOsc:
        mode_ = Mode::kOsc;
        break;
      case Step::Kind::kOtherString:
        mode_ = Mode::kOtherString;
        break;
      case Step::Kind::kLongCsi:
        mode_ = Mode::kLongCsi;
        break;
      case Step::Kind::kDropUnfinished:
        tail_ = {};
        tail_.kind = step.older_tail ? Tail::Kind::kOlderMouse : Tail::Kind::kCsi;
        tail_.values_left = step.values_left;
        tail_.lead_seen = step.lead_seen;
        tail_.head = step.head;
        tail_.since = now_us_;
        break;
      default:
        break;
    }
    i += step.used;
  }
  return i;
}

std::size_t InputParser::SkipTail(std::string_view bytes) {
  tail_.since = now_us_;
  std::size_t i = 0;
  if (tail_.kind == Tail::Kind::kCsi) {
    // Its parameter and intermediate bytes, then its final byte (one that such a report or
    // answer ends with); another byte ends the skip and is read afresh.
    for (; i < bytes.size(); ++i) {
      const std::uint8_t b = At(bytes, i);
      if (IsCsiByte(b) && tail_.skipped < kLongestCsi) {
        ++tail_.skipped;
        continue;
      }
      if (IsFinalByte(b) && TailEndsWith(tail_.head, static_cast<char>(b))) ++i;
      tail_ = {};
      return i;
    }
    return i;
  }
  // The older mouse encoding's values: a byte each (a UTF-8 lead and the byte after it, one);
  // a control byte ends the skip and is read afresh.
  for (; i < bytes.size(); ++i) {
    const std::uint8_t b = At(bytes, i);
    if (tail_.lead_seen) {
      tail_.lead_seen = false;
      if (IsUtf8Continuation(b)) continue;  // the second byte of the value before
    }
    if (tail_.values_left == 0 || b < 0x20) {
      tail_ = {};
      return i;
    }
    --tail_.values_left;
    tail_.lead_seen = IsUtf8Lead(b);
  }
  if (tail_.values_left == 0 && !tail_.lead_seen) tail_ = {};
  return i;
}

std::size_t InputParser::ReadString(std::string_view bytes, std::vector<InputEvent>& events) {
  constexpr char kEnds[] = {kBel, static_cast<char>(kEsc), kCan, kSub};
  const std::size_t end = bytes.find_first_of(std::string_view(kEnds, sizeof kEnds));
  const std::string_view part = bytes.substr(0, end);
  if (mode_ == Mode::kOsc && !string_too_long_) {
    if (string_.size() + part.size() > kLongestKeptString) {
      string_too_long_ = true;
      string_ = std::string();  // its memory given back
    } else {
      if (string_.capacity() < kLongestKeptString) string_.reserve(kLongestKeptString);
      string_.append(part);
    }
  }
  if (end == std::string_view::npos) return bytes.size();
  const char b = bytes[end];
  if (b == kCan || b == kSub) {
    string_too_long_ = true;  // abandoned: nothing of it read
    EndString(events);
    return end + 1;
  }
  EndString(events);
  if (b == kBel) return end + 1;
  st_may_follow_ = true;  // the ESC is read as the start of what follows
  return end;
}

void InputParser::EndString(std::vector<InputEvent>& events) {
  if (mode_ == Mode::kOsc && !string_too_long_) {
    for (TerminalReply& r : OscReplies(string_)) AddReply(std::move(r), events);
  }
  mode_ = Mode::kKeys;
  string_.clear();
  string_too_long_ = false;
}

void InputParser::AddReply(TerminalReply reply, std::vector<InputEvent>& events) {
  const auto paid =
      std::find_if(owed_.begin(), owed_.end(), [&](const Owed& o) { return o.kind == reply.kind; });
  if (paid != owed_.end()) owed_.erase(paid);
  events.emplace_back(std::move(reply));
}

}  // namespace kestrel
