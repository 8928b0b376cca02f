/// \file
/// What the terminfo database says of a terminal type: the erase and repeat sequences the screen
/// writer may use, how many colours it shows and whether it draws lines. Only the standard forms
/// of each sequence count; a terminal that spells one otherwise is taken not to have it, and a
/// line character only where its set draws it as the DEC special graphics character it stands
/// for.
#pragma once

#include <cstdint>
#include <string>

#include "kestrel/term/screen_writer.h"

namespace kestrel {

/// How a terminal encodes its mouse reports, as its entry says: kmous `\E[<` or an XM that sets
/// 1006 is SGR, kmous `\E[M` alone the older encoding; neither: not said.
enum class MouseEncoding { kNotSaid, kSgr, kNormal };

/// A terminal type's terminfo entry, as far as the live presentation needs it.
struct TerminfoEntry {
  bool found = false;         ///< the database has the type
  TerminalCapabilities caps;  ///< ech, el, ed, rep in their standard forms, bce, am and xenl
  int colours = -1;           ///< its `colors`; -1 when not given
  /// How it draws lines with DEC special graphics, if its line-drawing set is that: shifted in
  /// by ESC ( 0 and out by ESC ( B, or set up as G1 and shifted in by SO and out by SI.
  LineDrawing line_drawing = LineDrawing::kNone;
  /// With line_drawing: the line characters its acsc does not draw as the DEC special graphics
  /// character each stands for (TerminalCapabilities::lines_missing), drawn in ASCII instead.
  std::uint16_t lines_missing = 0;
  MouseEncoding mouse = MouseEncoding::kNotSaid;  ///< from kmous and XM
};

/// The entry for the terminal type term; an empty entry (found false) when there is none.
TerminfoEntry ReadTerminfo(const std::string& term);

}  // namespace kestrel
