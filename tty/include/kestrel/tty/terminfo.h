/// \file
/// What the terminfo database says of a terminal type: the erase and repeat sequences the screen
/// writer may use, how many colours it shows and whether it draws lines. Only the standard forms
/// of each sequence count; a terminal that spells one otherwise is taken not to have it.
#pragma once

#include <string>

#include "kestrel/term/screen_writer.h"

namespace kestrel {

/// A terminal type's terminfo entry, as far as the live presentation needs it.
struct TerminfoEntry {
  bool found = false;         ///< the database has the type
  TerminalCapabilities caps;  ///< ech, el, rep and bce in their standard forms
  int colours = -1;           ///< its `colors`; -1 when not given
  /// How it draws lines with DEC special graphics, if its line-drawing set is that: shifted in
  /// by ESC ( 0 and out by ESC ( B, or set up as G1 and shifted in by SO and out by SI.
  LineDrawing line_drawing = LineDrawing::kNone;
};

/// The entry for the terminal type term; an empty entry (found false) when there is none.
TerminfoEntry ReadTerminfo(const std::string& term);

}  // namespace kestrel
