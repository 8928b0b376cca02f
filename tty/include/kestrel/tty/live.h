/// \file
/// The live presentation's checks: whether a program can run live on a pair of descriptors, and
/// which colours the terminal shows. A live run itself is kestrel::Run with RunMode::kLive.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "kestrel/term/screen_writer.h"

namespace kestrel {

/// Why the live presentation cannot run on these descriptors, or nothing when it can.
std::optional<std::string> LiveTerminalProblem(int in_fd, int out_fd);
/// The colours a terminal of type (TERM) shows, with COLORTERM colorterm and NO_COLOR set
/// (no_colour) or not: as DetectColourMode says of the environment.
ColourMode ColourModeOf(std::string_view type, std::string_view colorterm, bool no_colour);
/// The colours the terminal shows: NO_COLOR gives mono; COLORTERM truecolor or 24bit direct
/// colour; a TERM whose terminfo entry has fewer than 8 colours (or none, as vt100) mono; a TERM
/// with 256 colours (in its name or its entry) the xterm-256 palette; else the 16 ANSI colours.
ColourMode DetectColourMode();
/// What the terminal offers the screen writer, from the terminfo entry of TERM (nothing when
/// there is no entry): erase, repeat (of glyphs beyond ASCII too, except under tmux), line
/// drawing; and UTF-8 when the locale's character set is.
TerminalCapabilities DetectCapabilities();

}  // namespace kestrel
