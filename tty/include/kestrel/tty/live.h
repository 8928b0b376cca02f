/// \file
/// The live presentation: a program on the emulated PC, shown in the terminal it was started in,
/// at the adapter's pace. Machine time follows the wall clock (times a speed factor): whenever it
/// is ahead the process sleeps. At every frame boundary the terminal's keys go into the keyboard
/// buffer and the screen is brought up to date. Every way out hands the terminal back as it was.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "kestrel/pc/machine.h"
#include "kestrel/term/screen_writer.h"

namespace kestrel {

/// How the live presentation runs.
struct LiveOptions {
  double speed = 1.0;                 ///< machine time runs this many times faster than real time
  std::optional<ColourMode> colours;  ///< from the environment when not given
  int in_fd = 0;                      ///< the terminal's input
  int out_fd = 1;                     ///< the terminal's output
  /// Follows every frame shown, at wall time since the start (a recording), if set.
  FrameSink* frames = nullptr;
};

/// Why the live presentation cannot run on these descriptors, or nothing when it can.
std::optional<std::string> LiveTerminalProblem(int in_fd, int out_fd);
/// The colours the terminal shows: NO_COLOR gives mono; COLORTERM truecolor or 24bit direct
/// colour; a TERM with 256 colours the xterm-256 palette; else the 16 ANSI colours.
ColourMode DetectColourMode();
/// Runs program on machine, live, until it returns, ends (ProgramEnd) or throws; an exception
/// comes out after the terminal is handed back.
void RunLive(Machine& machine, const LiveOptions& options, const std::function<void()>& program);

}  // namespace kestrel
