/// \file
/// How a terminal shows the screen's colours and glyphs: the choices a live run and a recording
/// take (RunOptions in kestrel/run/run.h), and that the screen writer works with.
#pragma once

namespace kestrel {

/// How colours reach the terminal: 24-bit, the xterm-256 palette, the 16 ANSI colours, or none.
enum class ColourMode { kDirect, k256, k16, kMono };

/// What the glyphs are written in: UTF-8, or ASCII only (for a locale that is not UTF-8).
enum class Charset { kUtf8, kAscii };
/// Whose colours a 16-colour terminal shows: the adapter's (its palette set to them while the
/// run lasts, where the terminal answers for it) or the terminal's own.
enum class Palette { kAdapter, kTerminal };

}  // namespace kestrel
