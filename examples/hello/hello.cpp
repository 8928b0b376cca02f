// hello: a backdrop, a window with a menu, and the choice shown in a second window.
//   hello                      live in this terminal
//   hello --headless --keys "down enter x" --snapshots out     headless, with snapshots
#include <kestrel/kestrel.h>

using namespace kestrel;

void Hello() {
  QFILL(1, 1, 25, 80, 177, fnattr(9, 1));  // a shaded blue backdrop
  QPRINTC(1, 1, 80, " Hello from KESTREL ", fnattr(15, 4));

  MakeWindow(6, 27, 5, 26, fnattr(0, 7), 1, 2, 1);  // zooms open, shadow on the right
  TitleWindow(2, " Pick a colour ");
  MenuItem[1] = "Red";
  MenuItem[2] = "Green";
  MenuItem[3] = "Blue";
  MenuCount = 3;
  MakeMenu();  // arrows move the bar, Enter chooses, Escape gives 0

  MakeWindow(15, 20, 5, 40, fnattr(15, 2), 2, 2, 0);
  TitleWindow(5, " any key ");
  PrtCWindow(2, MenuChoice == 0 ? std::string("No colour") : "You chose " + MenuItem[MenuChoice]);
  while (!KeyWaiting()) {
  }
  (void)ReadKey();
}

int main(int argc, char** argv) {
  return RunMain(argc, argv, ProgramInfo{"hello", "1.0", "A menu of colours, and the choice."},
                 Hello);
}
