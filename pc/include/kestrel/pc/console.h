/// \file
/// The host console services: keyboard, timed pauses, cursor text output, random numbers,
/// number text, the key legend line, the border colour and the end of the program. They act on
/// the active machine (kestrel/pc/platform.h).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "kestrel/pc/machine.h"

namespace kestrel {

/// True when a key waits in the keyboard buffer; takes nothing and never waits.
bool KeyWaiting();
/// The next key, removed from the buffer: one character, or character 0 and the scan code for an
/// extended key; empty when none is waiting.
std::string ReadKey();
/// The same read as a Key, to compare with the names of kestrel/pc/keys.h
/// (`ReadKeyCode() == keys::kUp`); no value when none is waiting.
std::optional<Key> ReadKeyCode();
/// The nearest whole number, halves to the even one (2.5 gives 2, 3.5 gives 4).
std::int32_t RoundHalfEven(double x);
/// The number of clock ticks that Pause counts for a time: seconds x 18.20648193359375, rounded
/// to the nearest whole number, halves to even.
std::int32_t PauseTicks(double seconds);
/// Returns after PauseTicks(seconds) changes of the clock's tick count. Seconds outside 0..86400
/// (or not a number) throw std::domain_error.
void Pause(double seconds);
/// The next number of the never-seeded sequence, 0 <= x < 1.
double Random();
/// Decimal text; a non-negative number gets one leading blank.
std::string NumberText(std::int32_t number);
/// Puts the cursor of cursor text at a 1-based position, clamped to the screen. A line that
/// runs past the last row scrolls the screen up (PrintLine).
void SetCursor(std::int16_t row, std::int16_t col);
/// The colour of cursor text: foreground 0..31 (16..31 blinking), background 0..15 (low three
/// bits used).
void SetColour(std::int16_t foreground, std::int16_t background);
/// Writes a line at the cursor in the cursor colour, then moves the cursor to the next line.
void PrintLine(std::string_view text);
/// Turns off the function-key legend on row 25 if it is shown, blanking that row.
void KeyLegendOff();
/// Writes colour (its low 8 bits) to the colour-select register; bits 0..3 are the border colour.
void SetBorder(std::int16_t colour);
/// Ends the program: the screen stays as it is. Unwinds to the program entry (ProgramEnd).
[[noreturn]] void EndProgram();

}  // namespace kestrel
