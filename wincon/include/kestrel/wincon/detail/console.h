/// \file
/// The Windows console as a session's backend: a program on the emulated PC shown in the
/// console it was started in, each PC cell one console cell, on a screen buffer of the run's
/// own so that the console's own buffer and its scrollback stay as they were. Every way out (the
/// end, an exception, Ctrl+C, Ctrl+Break, the window closed) hands the console back as it was:
/// its active screen buffer, input and output modes, cursor and title; a control event then
/// ends the process with the status of the nearest POSIX signal (ConsoleOptions::handle_signals).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include "kestrel/pc/machine.h"
#include "kestrel/term/detail/live.h"
#include "kestrel/term/detail/session.h"
#include "kestrel/term/frame.h"

namespace kestrel::kestrel_internal {

/// How the console backend runs.
struct ConsoleOptions {
  /// True: Ctrl+C, Ctrl+Break, closing the window, logging off and shutting down hand the
  /// console back, then go on to the program's own control handlers; if none takes the event,
  /// the process ends with the status a Linux run gets from the nearest signal (128 + its
  /// number): 130 for Ctrl+C and Ctrl+Break (SIGINT), 129 for the window closed and logging off
  /// (SIGHUP), 143 for shutting down (SIGTERM). If one takes it, the run goes on, on the console
  /// taken again. False: no control handler is installed; the events are the caller's to handle.
  bool handle_signals = true;
  /// A recording of the run, closed at once (FrameSink::EndAtOnce) when Ctrl+C, Ctrl+Break or
  /// closing the window ends the process, before the console is handed back.
  FrameSink* recording = nullptr;
  /// True: the console sends its mouse events (ENABLE_MOUSE_INPUT, and no quick edit) while the
  /// program has the mouse driver on, as the PC's mouse events. False: the mouse is left alone.
  bool mouse = true;
};

/// Why the process cannot run live on its console (it has none: its input or output is not a
/// console), or nothing when it can.
std::optional<std::string> ConsoleProblem();

/// Takes the console (a screen buffer of the run's own made active, the input modes for keys
/// one by one, the control handler); the backend hands it back when it goes. Throws
/// TerminalRefused when another live run has the console, std::runtime_error when it cannot be
/// taken.
std::unique_ptr<SessionBackend> OpenConsole(const ConsoleOptions& options);

/// One key event of the console's input (a KEY_EVENT_RECORD's parts) as the PC key it types,
/// if any: the cursor keys, Home, End, Page Up and Down, Insert, Delete and F1-F10 by their scan
/// codes; Alt and a letter as the letter's scan code; any other character by its code page 437
/// code (Ctrl and a letter as 1-26, Enter 13, Escape 27, Tab 9, Backspace 8). Keys released,
/// the modifiers alone and what code page 437 cannot show type nothing.
std::optional<Key> ConsoleKey(bool key_down, std::uint16_t virtual_key, std::uint16_t scan_code,
                              char16_t character, std::uint32_t control_keys);

}  // namespace kestrel::kestrel_internal
