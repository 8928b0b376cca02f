/*
 * Lets the user pick a file from a menu and look at its beginning in a second window. Browse
 * paints the backdrop, gathers the files once and then alternates between MakeMenu and ShowFile
 * until the menu returns 0. The toolkit's globals MenuItem, MenuCount and MenuChoice carry the
 * list in and the choice out. File names and contents pass through ScreenText before they reach
 * the screen.
 */
#include "browser.h"

#include <kestrel/kestrel.h>

#include <algorithm>
#include <fstream>
#include <vector>

namespace files {
namespace {

using namespace kestrel;

constexpr std::int16_t kBackdrop = fnattr(7, 1);
constexpr std::int16_t kMenuColours = fnattr(0, 7);
constexpr std::int16_t kViewColours = fnattr(14, 1);
// With two frame rows and a top at row 3, twenty files fill rows 3 to 24 and leave row 25 to the
// key help.
constexpr int kMostFiles = 20;  // the menu window's interior rows
constexpr int kViewLines = 17;  // lines of a file shown
constexpr int kViewWidth = 56;  // columns of the viewing window's interior

// A folder that cannot be opened gives an empty list through ec, which Browse shows as no files.
std::vector<std::filesystem::path> FilesIn(const std::filesystem::path& folder) {
  std::vector<std::filesystem::path> files;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
    if (entry.is_regular_file(ec)) files.push_back(entry.path());
  }
  // Sorted before the cut, so the files kept are the first twenty in path order, not whichever the
  // directory yielded first.
  std::sort(files.begin(), files.end());
  if (files.size() > kMostFiles) files.resize(kMostFiles);
  return files;
}

void WaitForEscape() {
  for (;;) {
    while (!KeyWaiting()) {
    }
    if (ReadKey() == "\x1b") return;
  }
}

void Backdrop(const std::filesystem::path& folder) {
  QFILL(1, 1, 25, 80, 32, kBackdrop);
  QFILL(1, 1, 1, 80, 32, fnattr(0, 3));
  QPRINTC(1, 1, 80, ScreenText(" Files in " + folder.string() + " ", 78), fnattr(0, 3));
  QFILL(25, 1, 1, 80, 32, fnattr(0, 3));
  QPRINT(25, 2, "Arrows: move   Enter: show the file   Esc: back / quit", fnattr(0, 3));
}

void ShowFile(const std::filesystem::path& path) {
  MakeWindow(3, 20, kViewLines + 2, kViewWidth + 2, kViewColours, 2, 2, 1);
  TitleWindow(2, ScreenText(" " + path.filename().string() + " ", kViewWidth));
  TitleWindow(6, " Esc ");
  std::ifstream in(path, std::ios::binary);
  std::string line;
  for (int row = 1; row <= kViewLines && std::getline(in, line); ++row) {
    PrtWindow(static_cast<std::int16_t>(row), 2, ScreenText(line, kViewWidth - 2));
  }
  WaitForEscape();
  RemoveWindow();
}

}  // namespace

std::string ScreenText(const std::string& utf8, std::size_t width) {
  std::string text = utf8;
  std::replace(text.begin(), text.end(), '\t', ' ');
  // Converted before cutting: a code is one byte, so the cut cannot split a UTF-8 character.
  std::string codes = Cp437(text);  // what code page 437 has no glyph for becomes '?'
  if (codes.size() > width) codes.resize(width);
  return codes;
}

void Browse(const std::filesystem::path& folder) {
  Backdrop(folder);
  const std::vector<std::filesystem::path> files = FilesIn(folder);
  if (files.empty()) {
    MakeWindow(10, 25, 5, 30, kMenuColours, 1, 2, 0);
    PrtCWindow(2, "No files here");
    TitleWindow(6, " Esc ");
    WaitForEscape();
    RemoveWindow();
    return;
  }
  std::size_t widest = 8;
  for (std::size_t i = 0; i < files.size(); ++i) {
    MenuItem[i + 1] = ScreenText(files[i].filename().string(), 24);
    widest = std::max(widest, MenuItem[i + 1].size());
  }
  MenuCount = static_cast<std::int16_t>(files.size());
  MakeWindow(3, 3, static_cast<std::int16_t>(files.size() + 2),
             static_cast<std::int16_t>(widest + 6), kMenuColours, 1, 2, 0);
  TitleWindow(2, " Files ");
  // Set once, outside the loop: MenuChoice keeps the number of the file shown, and the menu
  // reopens with the bar there.
  MenuChoice = 0;
  for (;;) {
    MakeMenu();
    if (MenuChoice == 0) break;
    ShowFile(files[static_cast<std::size_t>(MenuChoice - 1)]);
  }
  RemoveWindow();
}

}  // namespace files
