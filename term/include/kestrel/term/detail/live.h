/// \file
/// The one contract of live runs: what a live run asks of the platform it runs on, and the two
/// calls that every platform's live library (the POSIX terminal, the Windows console) defines,
/// so that the runner opens whichever is linked in the same way.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>

#include "kestrel/term/colours.h"
#include "kestrel/term/detail/session.h"
#include "kestrel/term/frame.h"
#include "kestrel/term/terminal_stream.h"

namespace kestrel::kestrel_internal {

/// What a live run asks for.
struct LiveRequest {
  std::optional<ColourMode> colours;  ///< from the terminal when not given
  std::optional<Charset> charset;     ///< from the terminal when not given
  /// In 16 colours, the adapter's palette (if the terminal answers for its own) or its own.
  Palette palette = Palette::kAdapter;
  /// The terminal sends mouse reports while the program has the mouse driver on; false leaves
  /// its mouse alone.
  bool mouse = true;
  int in_fd = 0;   ///< the process's terminal: its input
  int out_fd = 1;  ///< and its output
  /// False: no signal handler is installed and the signal mask is left alone.
  bool handle_signals = true;
  /// A recording of the run, closed at once when a signal ends the process.
  FrameSink* recording = nullptr;
  /// A terminal at the other end of this stream (a network caller) instead of the process's
  /// own: no descriptors, no signals; its type and size as the stream gives them.
  TerminalStream* stream = nullptr;
  /// For a screen reader that reads at the cursor: the cell (1-based row and column of the PC's
  /// screen) where the cursor stands after each frame presented, or none for where the frame's
  /// bytes left it. With it the cursor is shown; without it nothing is written for it.
  std::function<std::optional<std::pair<int, int>>(const Frame& frame)> reading_cursor;
};

/// A live run that cannot start beside one going on: its terminal shows another run, or it
/// wants the signal handlers, which another run has. Nothing of the other run changes.
class TerminalRefused : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

/// Why request cannot run live here (no terminal to show it on), in words for the user, or
/// nothing when it can. Defined by the platform's live library.
std::optional<std::string> LiveProblem(const LiveRequest& request);

/// Takes the terminal the request names and returns it as a session's backend, which hands it
/// back when it goes. Throws TerminalRefused when another run has it, std::runtime_error when
/// it cannot be taken. Defined by the platform's live library.
std::unique_ptr<SessionBackend> OpenLive(const LiveRequest& request);

}  // namespace kestrel::kestrel_internal
