/// \file
/// The POSIX terminal as a session's backend: a program on the emulated PC shown in the terminal
/// it was started in. Raw mode for as long as it lives; every way out, and every signal that
/// ends or stops the process, hands the terminal back as it was (its palette too); a resize or a
/// resume draws everything afresh. Each backend's terminal state is its own: two runs on two
/// terminals never touch each other's, and one terminal has one run at a time.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <utility>

#include "kestrel/term/detail/session.h"
#include "kestrel/term/frame.h"
#include "kestrel/term/screen_writer.h"

namespace kestrel::kestrel_internal {

/// How the terminal backend runs.
struct TerminalOptions {
  std::optional<ColourMode> colours;  ///< from the environment when not given
  /// What the terminal offers; from the terminfo entry of TERM when not given.
  std::optional<TerminalCapabilities> capabilities;
  /// UTF-8 or ASCII only; from the locale's character set when not given.
  std::optional<Charset> charset;
  /// In 16 colours, the adapter's palette (if the terminal answers for its own) or its own.
  Palette palette = Palette::kAdapter;
  int in_fd = 0;   ///< the terminal's input
  int out_fd = 1;  ///< the terminal's output
  /// False: no signal handler is installed and the signal mask is left alone; the caller hands
  /// the terminal back on a signal, and resizes and resumes are not followed.
  bool handle_signals = true;
  /// A recording of the run, closed at once (FrameSink::EndAtOnce) when a signal ends the
  /// process, before the terminal is handed back.
  FrameSink* recording = nullptr;
  /// The terminal sends mouse reports while the program has the mouse driver on; false leaves
  /// the terminal's mouse alone (its own text selection).
  bool mouse = true;
  /// The reports in SGR's encoding (1006) as well as the older one; from the terminfo entry of
  /// TERM when not given (SGR unless the entry names the older encoding alone, or in tmux).
  std::optional<bool> mouse_sgr;
  /// For a screen reader that reads at the cursor: the cell (1-based row and column of the PC's
  /// screen) where the cursor stands after each frame presented, or none for where the frame's
  /// bytes left it. With it the cursor is shown; without it nothing is written for it.
  std::function<std::optional<std::pair<int, int>>(const Frame& frame)> reading_cursor;
};

/// A live run that cannot start beside one going on: its terminal is another run's, or it wants
/// the signal handlers, which another run has. Nothing of the other run changes.
class TerminalRefused : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

/// Takes the terminal (raw mode, the signal handlers, the first bytes); the backend hands it
/// back when it goes. Throws TerminalRefused when another live run has the terminal or the
/// signal handlers, std::runtime_error when the terminal cannot be taken.
std::unique_ptr<SessionBackend> OpenTerminal(const TerminalOptions& options);

}  // namespace kestrel::kestrel_internal
