#include "kestrel/term/detail/terminal_protocol.h"

#include <algorithm>
#include <chrono>
#include <stdexcept>
#include <utility>

#include "kestrel/term/detail/mouse_cells.h"
#include "kestrel/term/palette.h"

namespace kestrel::kestrel_internal {

namespace {

using Clock = SessionBackend::Clock;

// The bytes that turn the terminal's mouse reports off, every mode the protocol may have set.
constexpr std::string_view kMouseOff = "\x1b[?1003l\x1b[?1000l\x1b[?1006l";

// The bytes that have the terminal send reports: presses and releases, or every motion too.
std::string MouseOnBytes(MouseReports reports, bool sgr) {
  std::string bytes = sgr ? "\x1b[?1006h" : "";
  if (reports == MouseReports::kMotion) return bytes + "\x1b[?1000h\x1b[?1003h";
  return bytes + "\x1b[?1003l\x1b[?1000h";
}

std::int64_t NowUs() {
  return std::chrono::duration_cast<std::chrono::microseconds>(Clock::now().time_since_epoch())
      .count();
}

}  // namespace

TerminalProtocol::TerminalProtocol(TerminalStream& stream, ProtocolOptions options)
    : stream_(stream),
      options_(std::move(options)),
      writer_(options_.colours, stream.Columns(), stream.Rows(), options_.capabilities) {
  // The adapter's palette on a 16-colour terminal that answers for its own; its own entries
  // are put back at the end.
  if (options_.queries && options_.palette == Palette::kAdapter &&
      writer_.mode() == ColourMode::k16 && AskForPalette()) {
    TerminalCapabilities caps = writer_.capabilities();
    caps.palette = true;
    writer_.SetCapabilities(caps);
    writer_.SetPaletteBack(palette_);
  }
  // In mono, the terminal's own background (OSC 11): on a light one the screen keeps its look,
  // dark with light ink, rather than showing as its negative.
  if (options_.queries && writer_.mode() == ColourMode::kMono) {
    AskTerminal("\x1b]11;?\x1b\\");
    FollowBackground();
  }
  Write(writer_.Begin());
  HandBackChanged();
}

void TerminalProtocol::Present(const Frame& frame, bool bell) {
  bell_ = bell_ || bell;
  // A terminal behind its frames (a slow link, a caller who stopped reading) is sent nothing
  // more until it has caught up; then the frame of that moment, against the one it last got.
  // The latest is kept meanwhile: a program that waits for a key presents no more, and the
  // terminal gets it when it has caught up all the same (Poll).
  if (stream_.Backlog() >= options_.most_backlog) {
    held_ = frame;
    return;
  }
  held_.reset();
  std::string bytes = writer_.Render(frame);
  if (options_.reading_cursor) PlaceReadingCursor(bytes, frame);
  if (bell_) bytes += '\a';
  bell_ = false;
  Write(bytes);
}

// Blocks until until, the terminal's bytes, a change the stream reports, the moment the parser
// settles bytes that wait (a lone ESC), or a poke is due; then reads what came. The parser's
// clock is the time spent here and in the queries' wait, waiting for the terminal: while a
// frame is written to a terminal that reads slowly, nothing that waits grows older.
SessionBackend::Input TerminalProtocol::Poll(std::optional<Clock::time_point> until) {
  TerminalStream::Events events;
  if (held_ && stream_.Backlog() < options_.most_backlog) {
    const Frame latest = std::move(*held_);
    Present(latest, false);
  }
  if (keys_.empty() && mouse_events_.empty()) {
    const Clock::time_point now = Clock::now();
    std::optional<Clock::time_point> limit = until;
    // Behind its frames, the terminal's backlog is looked at again now and then: nothing tells
    // when the other end has taken it.
    if (held_) {
      const auto look = Clock::now() + kBacklogLook;
      if (!limit || look < *limit) limit = look;
    }
    if (const auto expires = parser_.ExpiresAt()) {
      const Clock::time_point at =
          now + std::chrono::microseconds(std::max<std::int64_t>(0, *expires - waited_us_));
      if (!limit || at < *limit) limit = at;
    }
    if (const auto poke = NextPoke(); poke && (!limit || *poke < *limit)) limit = poke;
    const std::int64_t before = NowUs();
    events = stream_.Wait(limit);
    waited_us_ += NowUs() - before;
    // The terminal hung up, and nothing came before it did.
    const bool any = ReadInput();
    if (!any && events.closed) throw std::runtime_error("the terminal is gone");
    PokeIfDue(any);
  }
  Input input;
  input.keys = std::move(keys_);
  keys_.clear();
  input.mouse = std::move(mouse_events_);
  mouse_events_.clear();
  input.change = TakeChange(events);
  input.held = writer_.layout().too_small;
  return input;
}

// Turns the terminal's reports on, changes them, or turns them off; the bytes that hand the
// terminal back turn them off while they are on. With the mouse left alone, nothing.
void TerminalProtocol::SetMouseReports(MouseReports reports) {
  if (!options_.mouse || reports == reports_) return;
  reports_ = reports;
  SendMouseReports();
  HandBackChanged();
  last_heard_ = Clock::now();
}

void TerminalProtocol::Finish(const Frame& frame, bool) {
  try {
    Write(writer_.Render(frame));
  } catch (const std::runtime_error&) {
  }
}

std::string TerminalProtocol::HandBackBytes() const {
  return (reports_ != MouseReports::kOff ? std::string(kMouseOff) : std::string()) + writer_.End();
}

void TerminalProtocol::HandBack() {
  if (handed_back_) return;
  handed_back_ = true;
  stream_.Write(HandBackBytes());
}

void TerminalProtocol::Write(std::string_view bytes) {
  if (bytes.empty()) return;
  if (!stream_.Write(bytes)) throw std::runtime_error("the terminal can no longer be written to");
}

// Reads what the terminal sent (up to kMostReadAtOnce) through the parser, then settles what
// waits once its time is up, only after a look finds no byte there to follow it. True when any
// byte came.
bool TerminalProtocol::ReadInput() {
  bool any = false, more_waits = false;
  char bytes[4096];
  for (std::size_t total = 0;;) {
    if (total >= kMostReadAtOnce) {
      more_waits = true;  // read at the next poll, before anything is settled
      break;
    }
    const std::size_t n = stream_.Read(bytes);
    if (n == 0) break;
    any = true;
    total += n;
    Take(parser_.Feed(std::string_view(bytes, n), waited_us_));
  }
  if (!more_waits) Take(parser_.Expire(waited_us_));
  if (palette_grew_ && writer_.capabilities().palette) {
    writer_.SetPaletteBack(palette_);
    HandBackChanged();
  }
  palette_grew_ = false;
  FollowBackground();
  if (any) last_heard_ = Clock::now();
  return any;
}

// The parser's events, in the order they came: keys for the session, mouse reports on the PC's
// cells, answers taken in.
void TerminalProtocol::Take(const std::vector<InputEvent>& events) {
  for (const InputEvent& event : events) {
    if (const Key* key = std::get_if<Key>(&event)) {
      keys_.push_back(*key);
    } else if (const MouseReport* report = std::get_if<MouseReport>(&event)) {
      TakeMouseReport(*report);
    } else {
      TakeReply(std::get<TerminalReply>(event));
    }
  }
}

void TerminalProtocol::SendMouseReports() {
  Write(reports_ == MouseReports::kOff ? std::string(kMouseOff)
                                       : MouseOnBytes(reports_, options_.mouse_sgr));
}

// A report the parser read, on the PC's cell under it through the screen's place (or view) in
// the terminal. A motion after a motion says only where the pointer is now (as the driver's
// queue keeps it), so that a flood of motions keeps every press and release among them.
void TerminalProtocol::TakeMouseReport(const MouseReport& r) {
  if (reports_ == MouseReports::kOff) return;
  if (r.action == MouseAction::kMove) writer_.PointerMoved();
  const auto in = MouseOnScreen(r, writer_.layout());
  if (!in) return;
  if (in->action == MouseAction::kMove && !mouse_events_.empty() &&
      mouse_events_.back().action == MouseAction::kMove) {
    mouse_events_.back() = *in;
    return;
  }
  mouse_events_.push_back(*in);
}

// An answer the parser read: the attributes end the queries' wait; an entry of the palette not
// known before completes what is put back at the end (palette_grew_), whenever it comes; in
// mono, the background says whether the terminal is light; the status report answers a poke.
void TerminalProtocol::TakeReply(const TerminalReply& reply) {
  switch (reply.kind) {
    case TerminalReply::Kind::kDeviceAttributes:
      attributes_answered_ = true;
      return;
    case TerminalReply::Kind::kDeviceStatus:
      pokes_unanswered_ = 0;
      return;
    case TerminalReply::Kind::kDynamicColour:
      if (reply.index == 11) {
        light_background_ = Luminance(Rgb{reply.red, reply.green, reply.blue}) > 127'500;
      }
      return;
    case TerminalReply::Kind::kPaletteColour: {
      if (reply.index >= 16) return;
      std::string& entry = palette_[static_cast<std::size_t>(reply.index)];
      if (!entry.empty()) return;
      entry = reply.colour;
      palette_grew_ = true;
      return;
    }
    case TerminalReply::Kind::kCursorPosition:
      return;
  }
}

// Under GNU screen with mouse reports on (and while its terminal answers), when the next poke is
// due: kPokeEvery after the last byte from the terminal or the last poke.
std::optional<SessionBackend::Clock::time_point> TerminalProtocol::NextPoke() const {
  if (!options_.under_screen || reports_ == MouseReports::kOff ||
      pokes_unanswered_ >= kMostPokesUnanswered) {
    return std::nullopt;
  }
  return last_heard_ + kPokeEvery;
}

// Sends the poke when it is due and nothing came: DSR (CSI 5 n) inside screen's DCS, which
// screen hands to its own terminal as it is. The answer (CSI 0 n) comes through screen with any
// ESC that screen held back in front of it, and is never a key.
void TerminalProtocol::PokeIfDue(bool heard) {
  const std::optional<Clock::time_point> at = NextPoke();
  if (heard || !at || Clock::now() < *at) return;
  static constexpr std::string_view kPoke = "\x1bP\x1b[5n\x1b\\";
  Write(kPoke);
  parser_.AwaitAnswer(TerminalReply::Kind::kDeviceStatus, waited_us_ + kPokeOwedUs);
  ++pokes_unanswered_;
  last_heard_ = Clock::now();
}

// Asks the terminal for its 16 palette entries (OSC 4), then for its attributes (DA1), which
// nearly every terminal answers: an answer to the first before the answer to the second, within
// a short time, says that the terminal's palette can be set. Every byte goes through the parser
// once: keys typed meanwhile are kept, and answers that come later never become keys.
bool TerminalProtocol::AskForPalette() {
  std::string query;
  for (int entry = 0; entry < 16; ++entry) query += "\x1b]4;" + std::to_string(entry) + ";?\x1b\\";
  AskTerminal(query);
  return std::any_of(palette_.begin(), palette_.end(),
                     [](const std::string& entry) { return !entry.empty(); });
}

// In mono, a light background as the terminal answered for it (now or late): the writer keeps
// the screen's look on it.
void TerminalProtocol::FollowBackground() {
  if (writer_.mode() != ColourMode::kMono ||
      writer_.capabilities().light_background == light_background_) {
    return;
  }
  TerminalCapabilities caps = writer_.capabilities();
  caps.light_background = light_background_;
  writer_.SetCapabilities(caps);
}

// Writes query, then the attributes query (DA1), and reads the answers until the terminal's
// attributes come, or for a short time, whatever comes meanwhile (a resize or a resume is taken
// at the next poll). Keys typed meanwhile are kept in order; what comes after the wait is read
// as it comes, its answer owed to the parser for kAnswerOwedUs, so never as keys.
void TerminalProtocol::AskTerminal(std::string query) {
  query += "\x1b[c";
  Write(query);
  parser_.AwaitAnswer(TerminalReply::Kind::kDeviceAttributes, waited_us_ + kAnswerOwedUs);
  const auto deadline = Clock::now() + std::chrono::milliseconds(200);
  for (std::size_t total = 0;
       !attributes_answered_ && total < kMostReadAtOnce && Clock::now() < deadline;) {
    const std::int64_t before = NowUs();
    const TerminalStream::Events events = stream_.Wait(deadline);
    waited_us_ += NowUs() - before;
    resized_ = resized_ || events.resized;
    resumed_ = resumed_ || events.resumed;
    char bytes[4096];
    const std::size_t n = stream_.Read(bytes);
    if (n == 0) {
      if (events.closed) break;
      continue;
    }
    total += n;
    Take(parser_.Feed(std::string_view(bytes, n), waited_us_));
  }
  palette_grew_ = false;
}

// What the stream reported: resized, or back from being away (the size may have changed
// meanwhile): drawn afresh at the size it has now.
SessionBackend::Change TerminalProtocol::TakeChange(const TerminalStream::Events& events) {
  const bool resumed = resumed_ || events.resumed;
  const bool resized = resized_ || events.resized;
  resized_ = resumed_ = false;
  if (!resized && !resumed) return Change::kNone;
  writer_.Resize(stream_.Columns(), stream_.Rows());
  HandBackChanged();
  if (!resumed) return Change::kResized;
  // The terminal shows something else: everything is drawn afresh, and the mouse reports that
  // the hand-back turned off are on again.
  writer_.Invalidate();
  if (reports_ != MouseReports::kOff) SendMouseReports();
  return Change::kResumed;
}

// For a screen reader: the cursor shown, and put where it should read whenever the frame's
// bytes moved it or that place moved.
void TerminalProtocol::PlaceReadingCursor(std::string& bytes, const Frame& frame) {
  if (writer_.layout().too_small) return;
  const auto place = options_.reading_cursor(frame);
  if (place && (!bytes.empty() || place != read_at_)) {
    bytes += writer_.CursorTo(place->first, place->second);
  }
  read_at_ = place;
  if (!cursor_shown_) bytes += "\x1b[?25h";
  cursor_shown_ = true;
}

void TerminalProtocol::HandBackChanged() {
  if (options_.on_hand_back) options_.on_hand_back(HandBackBytes());
}

}  // namespace kestrel::kestrel_internal
