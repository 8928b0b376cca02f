/// \file
/// The terminal protocol as a session's backend, over any byte stream to a terminal: the screen
/// writer, the input parser (keys, mouse reports and the terminal's answers in the order they
/// came), the palette and colour queries, the mouse reports asked for and turned off, resizes
/// and resumes as the stream reports them, and the bytes that hand the terminal back. What the
/// stream is (the local terminal's descriptors, an ssh channel, a telnet connection) is the
/// stream's business; what the local terminal needs besides (its mode, the signals) is its
/// backend's, which holds one of these.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kestrel/term/detail/session.h"
#include "kestrel/term/input_parser.h"
#include "kestrel/term/screen_writer.h"
#include "kestrel/term/terminal_stream.h"

namespace kestrel::kestrel_internal {

/// How the terminal protocol runs over its stream.
struct ProtocolOptions {
  ColourMode colours = ColourMode::k16;  ///< the colours the terminal shows
  TerminalCapabilities capabilities;     ///< what the terminal offers the writer
  /// In 16 colours, the adapter's palette (if the terminal answers for its own) or its own.
  Palette palette = Palette::kAdapter;
  /// The terminal may be asked for its palette and background (not the Linux console, which
  /// takes no OSC, nor a bulletin-board client).
  bool queries = true;
  /// The terminal sends mouse reports while the program has the mouse driver on; false leaves
  /// the terminal's mouse alone.
  bool mouse = true;
  bool mouse_sgr = true;  ///< the reports in SGR's encoding (1006) as well as the older one
  /// The terminal is GNU screen's window, which holds a lone ESC back while mouse reports are
  /// on: the protocol pokes screen's own terminal for its status now and then, and its answer
  /// brings the ESC.
  bool under_screen = false;
  /// Called with the bytes that hand the terminal back each time they change (the mouse
  /// reports on or off, the palette to put back, the size), for whoever writes them when the
  /// run ends at once (a signal).
  std::function<void(std::string_view)> on_hand_back;
  /// A frame is presented only while fewer bytes than this wait to go out to the terminal; a
  /// terminal behind its frames gets the latest one when it has caught up.
  std::size_t most_backlog = 64 * 1024;
  /// For a screen reader: where the cursor stands after each frame (LiveRequest::reading_cursor).
  std::function<std::optional<std::pair<int, int>>(const Frame& frame)> reading_cursor;
};

/// The terminal protocol over stream (borrowed, for as long as this lives): the first bytes
/// (the queries, then the screen taken) are written when it is made.
class TerminalProtocol final : public SessionBackend {
 public:
  /// Asks the terminal what options allow and takes the screen. Throws std::runtime_error
  /// when the stream can no longer be written to.
  TerminalProtocol(TerminalStream& stream, ProtocolOptions options);
  TerminalProtocol(const TerminalProtocol&) = delete;
  TerminalProtocol& operator=(const TerminalProtocol&) = delete;

  void Present(const Frame& frame, bool bell) override;
  Input Poll(std::optional<Clock::time_point> until) override;
  void SetMouseReports(MouseReports reports) override;
  void Finish(const Frame& frame, bool program_ended) override;

  /// The bytes that hand the terminal back as it was: mouse reports off, its palette, the
  /// cursor shown, the colours reset, the cursor below the screen.
  std::string HandBackBytes() const;
  /// Writes HandBackBytes to the stream (once; nothing when it is gone).
  void HandBack();

  /// The writer, as the protocol keeps it.
  const ScreenWriter& writer() const { return writer_; }

 private:
  static constexpr std::size_t kMostReadAtOnce = 64 * 1024;  // then frames go on, and the rest
  // How long after a query the answer is owed to the parser (in its clock, time spent waiting
  // for the terminal): while it is, what waits (a lone ESC) waits for the answer rather than
  // becoming keys. A terminal on a slow link may answer seconds late; one that does not answer
  // at all delays an Escape typed in the first seconds to this at most.
  static constexpr std::int64_t kAnswerOwedUs = 5'000'000;
  // GNU screen with mouse reports on holds back a lone ESC until the next byte comes from its
  // terminal. After this long with nothing from the terminal, a status query is sent through
  // screen to the terminal itself, whose answer brings the ESC held back with it.
  static constexpr auto kPokeEvery = std::chrono::milliseconds(200);
  static constexpr std::int64_t kPokeOwedUs = 200'000;  // its answer owed to the parser so long
  static constexpr int kMostPokesUnanswered = 3;        // then the terminal does not answer
  // How often a terminal behind its frames has its backlog looked at while nothing else comes.
  static constexpr std::chrono::milliseconds kBacklogLook{50};

  bool ReadInput();
  void Write(std::string_view bytes);
  void SendMouseReports();
  void Take(const std::vector<InputEvent>& events);
  void TakeMouseReport(const MouseReport& report);
  void TakeReply(const TerminalReply& reply);
  std::optional<Clock::time_point> NextPoke() const;
  void PokeIfDue(bool heard);
  bool AskForPalette();
  void FollowBackground();
  void AskTerminal(std::string query);
  Change TakeChange(const TerminalStream::Events& events);
  void HandBackChanged();
  void PlaceReadingCursor(std::string& bytes, const Frame& frame);

  TerminalStream& stream_;
  ProtocolOptions options_;
  ScreenWriter writer_;
  InputParser parser_;
  std::vector<Key> keys_;                      // keys read and not yet handed to the session
  std::vector<MouseInput> mouse_events_;       // mouse events read and not yet handed on
  MouseReports reports_ = MouseReports::kOff;  // what the terminal was asked to send
  std::array<std::string, 16> palette_;  // the terminal's own entries, as it answered for them
  bool attributes_answered_ = false;
  bool light_background_ = false;  // in mono: the terminal answered OSC 11 with a light colour
  bool palette_grew_ = false;      // an entry came that the palette put back lacks
  std::int64_t waited_us_ = 0;     // the parser's clock: time spent waiting for the terminal
  Clock::time_point last_heard_ = Clock::now();  // the last byte from the terminal, or poke
  int pokes_unanswered_ = 0;
  bool resized_ = false;  // the stream said so while the protocol was busy elsewhere
  bool resumed_ = false;
  bool bell_ = false;  // a bell that rang with a frame not presented: it rings with the next
  // The latest frame not presented because the terminal was behind: presented once it has
  // caught up, whether or not another comes.
  std::optional<Frame> held_;
  bool handed_back_ = false;
  std::optional<std::pair<int, int>> read_at_;  // where the reading cursor was put last
  bool cursor_shown_ = false;                   // for the screen reader
};

}  // namespace kestrel::kestrel_internal
