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
  if (bell_) bytes += '\a';
  bell_ = false;
  Write(bytes);
}

// Blocks until until, the terminal's bytes, a change the stream reports, or the moment the
// parser settles bytes that wait (a lone ESC); then reads what came.
SessionBackend::Input TerminalProtocol::Poll(std::optional<Clock::time_point> until) {
  TerminalStream::Events events;
  if (held_ && stream_.Backlog() < options_.most_backlog) {
    const Frame latest = std::move(*held_);
    Present(latest, false);
  }
  if (keys_.empty()) {
    std::optional<Clock::time_point> limit = until;
    // Behind its frames, the terminal's backlog is looked at again now and then: nothing tells
    // when the other end has taken it.
    if (held_) {
      const auto look = Clock::now() + kBacklogLook;
      if (!limit || look < *limit) limit = look;
    }
    if (const auto expires = parser_.ExpiresAt()) {
      const Clock::time_point at{std::chrono::microseconds(*expires)};
      if (!limit || at < *limit) limit = at;
    }
    events = stream_.Wait(limit);
    // The terminal hung up, and nothing came before it did.
    if (!ReadInput() && events.closed) throw std::runtime_error("the terminal is gone");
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

// Reads what the terminal sent (up to kMostReadAtOnce) through the parser: the keys it
// completes, and those the Escape timeout completes, into keys_; answers to the palette query
// that come late complete the palette to put back. True when any byte came.
bool TerminalProtocol::ReadInput() {
  bool any = false;
  char bytes[4096];
  for (std::size_t total = 0; total < kMostReadAtOnce;) {
    const std::size_t n = stream_.Read(bytes);
    if (n == 0) break;
    any = true;
    total += n;
    for (const Key& k : parser_.Feed(std::string_view(bytes, n), NowUs())) keys_.push_back(k);
  }
  for (const Key& k : parser_.Expire(NowUs())) keys_.push_back(k);
  TakeMouseReports();
  if (TakePaletteAnswers() && writer_.capabilities().palette) {
    writer_.SetPaletteBack(palette_);
    HandBackChanged();
  }
  FollowBackground();
  return any;
}

void TerminalProtocol::SendMouseReports() {
  Write(reports_ == MouseReports::kOff ? std::string(kMouseOff)
                                       : MouseOnBytes(reports_, options_.mouse_sgr));
}

// The reports the parser read, each on the PC's cell under it through the screen's place in
// the terminal.
void TerminalProtocol::TakeMouseReports() {
  for (const MouseReport& r : parser_.TakeMouse()) {
    if (reports_ == MouseReports::kOff) continue;
    if (const auto in = MouseOnScreen(r, writer_.layout())) mouse_events_.push_back(*in);
  }
}

// The palette entries the terminal answered for, from the replies the parser read; true when
// an entry not known before came. Its answer to the attributes query ends the palette query.
bool TerminalProtocol::TakePaletteAnswers() {
  bool more = false;
  for (const TerminalReply& reply : parser_.TakeReplies()) {
    if (reply.kind == TerminalReply::Kind::kDeviceAttributes) attributes_answered_ = true;
    if (reply.kind == TerminalReply::Kind::kDynamicColour && reply.index == 11) {
      light_background_ = Luminance(Rgb{reply.red, reply.green, reply.blue}) > 127'500;
    }
    if (reply.kind != TerminalReply::Kind::kPaletteColour || reply.index >= 16) continue;
    std::string& entry = palette_[static_cast<std::size_t>(reply.index)];
    if (!entry.empty()) continue;
    entry = reply.colour;
    more = true;
  }
  return more;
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
// attributes come, or for a short time. A resize or a resume meanwhile is taken at the next
// poll.
void TerminalProtocol::AskTerminal(std::string query) {
  query += "\x1b[c";
  Write(query);
  const auto deadline = Clock::now() + std::chrono::milliseconds(200);
  while (!attributes_answered_ && Clock::now() < deadline) {
    const TerminalStream::Events events = stream_.Wait(deadline);
    resized_ = resized_ || events.resized;
    resumed_ = resumed_ || events.resumed;
    char bytes[4096];
    const std::size_t n = stream_.Read(bytes);
    if (n == 0) {
      if (events.closed) break;
      continue;
    }
    for (const Key& k : parser_.Feed(std::string_view(bytes, n), NowUs())) keys_.push_back(k);
    TakePaletteAnswers();
  }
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

void TerminalProtocol::HandBackChanged() {
  if (options_.on_hand_back) options_.on_hand_back(HandBackBytes());
}

}  // namespace kestrel::kestrel_internal
