// A small file browser on the toolkit: a menu of the files in a folder; Enter shows the chosen
// file's first lines in a window, Escape goes back to the menu, Escape in the menu ends.
#pragma once

#include <filesystem>
#include <string>

namespace files {

// The program: runs until Escape in the menu.
void Browse(const std::filesystem::path& folder);

// A name or a line of text as code page 437 characters for the screen: what code page 437 has
// is kept, anything else becomes '?', tabs become blanks; cut to width characters.
std::string ScreenText(const std::string& utf8, std::size_t width);

}  // namespace files
