/// \file
/// Golden screens for GoogleTest: a snapshot compared with a screen kept in a file that a person
/// can read and review in a diff, and the text of a screen, a row or a rectangle. Link
/// kestrel::testing (built and installed where GoogleTest is found).
///
/// A golden file is text. Its first 25 lines are the screen's glyphs exactly as the txt snapshot
/// has them; then come three grids of 25 lines of 80 characters, one character a cell, lined up
/// with the text above: the foreground colours (hex digits 0..F), the background colours
/// (digits 0..7) and the blinking cells (`*`, else `.`), each after a heading line that names
/// the colours; the last line is the border colour. Lines end in a line feed as ScreenMatches
/// writes them, or in CR LF (a checkout that converts line ends, as git's autocrlf does): both
/// match.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

#include "kestrel/run/headless.h"

namespace kestrel::testing {

/// The environment variable that makes ScreenMatches write the golden file instead: set it to 1.
inline constexpr const char* kUpdateGoldenVariable = "KESTREL_UPDATE_GOLDEN";

/// The most bytes ScreenMatches reads of a golden file: the longest golden screen (every glyph
/// three bytes of UTF-8, CR LF line ends) has 12533. A longer file fails unread.
inline constexpr std::size_t kLongestGolden = 16384;

/// Compares the screen and the border colour of shown with the golden file. Each differing cell
/// is named as "row R, column C" (1-based) with the expected and the actual glyph and attribute
/// (as fnattr(fg, bg) and colour names), the first 20 of them, with how many differ in all. A
/// missing golden file fails with how to create it. A path that cannot be read as a golden
/// screen fails with the reason, and no invitation to write over it: a folder, a device or
/// another file that is not a regular one, a file that cannot be read, one larger than
/// kLongestGolden. No failure is an exception. With KESTREL_UPDATE_GOLDEN=1 in the environment
/// it writes (or rewrites) the file, creating its folder, and passes.
///
/// A relative golden path is taken in folder (when folder is not empty), so that the same file
/// is found, and written, from any working directory; the messages name the file so found.
::testing::AssertionResult ScreenMatchesIn(const Snapshot& shown,
                                           const std::filesystem::path& golden,
                                           const std::filesystem::path& folder);

/// ScreenMatchesIn with the folder the test's build names: a relative golden path is taken in
/// KESTREL_GOLDEN_DIR, a compile definition that the CMake function kestrel_add_golden_test
/// sets (the test's source folder by default), so that the test finds its golden files from any
/// working directory and KESTREL_UPDATE_GOLDEN=1 writes them into the source tree. Where the
/// build defines no KESTREL_GOLDEN_DIR, a relative path is taken in the working directory.
/// (Each source file has its own copy of this function, so a definition given to some files of
/// a program and not others is safe.)
static inline ::testing::AssertionResult ScreenMatches(const Snapshot& shown,
                                                       const std::filesystem::path& golden) {
#ifdef KESTREL_GOLDEN_DIR
  return ScreenMatchesIn(shown, golden, KESTREL_GOLDEN_DIR);
#else
  return ScreenMatchesIn(shown, golden, {});
#endif
}

/// The golden file's text for a snapshot (what ScreenMatches writes).
std::string GoldenText(const Snapshot& shown);

/// The 25 rows of the screen as UTF-8 glyphs, each ended by a line feed.
std::string ScreenText(const Snapshot& shown);
/// Row row (1..25) as 80 UTF-8 glyphs.
std::string RowText(const Snapshot& shown, int row);
/// The rectangle of rows x cols cells from (row, col) on (1-based, within the screen), as UTF-8
/// glyphs, its rows joined by line feeds.
std::string RectText(const Snapshot& shown, int row, int col, int rows, int cols);

/// A colour number's name: 0 "black" .. 7 "light grey", 8 "dark grey" .. 15 "white".
std::string ColourName(int colour);
/// An attribute as a person reads it: "fnattr(14, 1) yellow on blue", with "blinking" before
/// the foreground's name for attribute bit 7 (and fnattr's foreground 16..31).
std::string AttributeText(std::uint8_t attr);

}  // namespace kestrel::testing
