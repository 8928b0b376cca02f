/// \file
/// Mouse reports in an output's own cells (a terminal's, a console window's) as events on the
/// PC's cells: the one mapping that every live output's mouse goes through.
#pragma once

#include <optional>

#include "kestrel/pc/mouse.h"
#include "kestrel/term/input_parser.h"
#include "kestrel/term/screen_writer.h"

namespace kestrel::kestrel_internal {

/// report, in the cells of an output laid out as layout says, as the event on the PC's cell
/// under it. A press, a motion or the wheel on the ring or outside the screen goes nowhere
/// (nothing); a release there comes up on the nearest cell of the screen, so that no button
/// stays down. Nothing at all while the output is too small for the screen.
std::optional<MouseInput> MouseOnScreen(const MouseReport& report, const Layout& layout);

}  // namespace kestrel::kestrel_internal
