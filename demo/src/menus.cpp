// The main menu demonstration, the second (nested) menu and the three selection windows.
#include "demo/demo.h"
#include "kestrel/kestrel.h"

namespace demo {

using namespace kestrel;

thread_local std::int16_t MenuDone = 0;
thread_local std::int16_t SavedMenuChoice = 0;

namespace {

struct Selection {
  const char* title;
  const char* text;
  std::int16_t window_attr;
  std::int16_t prompt_attr;
};

// A selection window: zooms open with a left shadow, waits for any key, goes again.
void PopScreen(const Selection& s) {
  MakeWindow(8, 10, 7, 60, s.window_attr, 2, 1, 1);
  TitleWindow(2, s.title);
  QPRINTC(10, 10, 70, s.text, s.window_attr);
  QPRINTC(11, 10, 70, "Press enter to return to main menu...", s.prompt_attr);
  while (!KeyWaiting()) {
  }
  ReadKey();
  RemoveWindow();
}

void SetItems(std::initializer_list<const char*> items, std::int16_t start) {
  std::size_t i = 1;
  for (const char* item : items) MenuItem[i++] = item;
  MenuCount = static_cast<std::int16_t>(items.size());
  MenuStart = start;
}

void ClosingSequence() {
  RemoveWindow();  // the main menu
  SetBorder(1);
  QFILL(1, 1, 25, 80, 32, fnattr(15, 1));
  SetColour(0, 7);
  MakeWindow(9, 16, 8, 52, fnattr(0, 7), 2, 0, 0);
  SetCursor(10, 18);
  PrintLine("Please see the source code and documentation");
  SetCursor(11, 18);
  PrintLine("for how to create and use menu windows in");
  SetCursor(12, 18);
  PrintLine("your programs....");
  Pause(5);
  MenuDone = -1;
}

constexpr Selection kSelections[] = {
    {"[ SELECTION 1 ]", "This is selection no. 1", fnattr(0, 6), fnattr(15, 6)},
    {"[ SELECTION 2 ]", "This is selection no. 2", fnattr(0, 3), fnattr(0, 3)},
    {"[ SELECTION 3 ]", "This is selection no. 3", fnattr(14, 5), fnattr(14, 5)},
};

// Items 1 to 3 of both menus: their selection window. False for any other choice.
bool ShowSelection(std::int16_t choice) {
  if (choice < 1 || choice > 3) return false;
  PopScreen(kSelections[choice - 1]);
  return true;
}

}  // namespace

void PopScreen1() {
  PopScreen(kSelections[0]);
}
void PopScreen2() {
  PopScreen(kSelections[1]);
}
void PopScreen3() {
  PopScreen(kSelections[2]);
}

void MainMenuDemo() {
  // The menus take the mouse too: a click chooses, the wheel moves the bar. The text cursor is
  // shown, and drawn once the mouse has first moved.
  MouseReset();
  MouseShow();
  MenuDone = 0;
  MenuChoice = 0;
  MakeWindow(5, 20, 7, 40, fnattr(15, 1), 2, 2, 0);
  TitleWindow(2, "[ MAIN MENU ]");
  while (MenuDone == 0) {
    SetItems({"Pop Screen 1", "Pop Screen 2", "Pop Screen 3", "Second Menu Demo", "Exit"}, 1);
    MakeMenu();
    if (ShowSelection(MenuChoice)) continue;
    if (MenuChoice == 4) {
      SecondMenuDemo();
    } else {
      ClosingSequence();  // "Exit", or Escape
    }
  }
  MouseDisable();  // the terminal's own mouse again
  RemoveWindow();  // the closing message
}

void SecondMenuDemo() {
  MakeWindow(7, 25, 6, 40, fnattr(14, 2), 2, 2, 0);
  TitleWindow(2, "[ SECOND MENU DEMO ]");
  MenuDone = 0;
  SavedMenuChoice = MenuChoice;
  MenuChoice = 0;
  while (MenuDone == 0) {
    SetItems({"Pop Screen 1", "Pop Screen 2", "Pop Screen 3", "Exit"}, 3);
    MakeMenu();
    if (ShowSelection(MenuChoice)) continue;
    // "Exit", or Escape: back to the main menu, its bar where it was.
    RemoveWindow();
    MenuChoice = SavedMenuChoice;
    MenuDone = -1;
  }
  MenuDone = 0;
}

}  // namespace demo
