// The opening: three passes of random windows, then the title and credits.
#include "demo/demo.h"
#include "kestrel/kestrel.h"
#include "tour_helpers.h"

namespace demo {

using namespace kestrel;

namespace {
using tour::RandomOffset;
}  // namespace

// Each pass piles up 29 windows at random places and in random colours, pauses, and clears them
// before the next pass begins.
void RandomWindows() {
  for (int pass = 1; pass <= 3; ++pass) {
    for (int n = 1; n <= 29; ++n) {
      // Each offset is drawn in its own statement, which fixes the order of the draws; C++ leaves
      // the order of evaluating call arguments open. An offset of 69 puts the window at column 70,
      // so its 11 columns end at 80, and a row offset of 19 gives rows 20 to 24.
      const std::int16_t col = RandomOffset(69);
      const std::int16_t row = RandomOffset(19);
      const std::int16_t fg = RandomOffset(14);
      const std::int16_t bg = RandomOffset(6);
      MakeWindow(static_cast<std::int16_t>(1 + row), static_cast<std::int16_t>(1 + col), 5, 11,
                 fnattr(static_cast<std::int16_t>(1 + fg), static_cast<std::int16_t>(1 + bg)), 2, 0,
                 0);
      PrtCWindow(2, "WINDOW");
    }
    Pause(pass < 3 ? 1 : 3);
    tour::RemoveWindows(WindowLevel);  // read once: as many as the pass opened
  }
}

void TitleAndCredits() {
  // Four overlapping windows without text form the backdrop for the five that follow.
  MakeWindow(4, 15, 10, 30, fnattr(4, 3), 4, 1, 1);
  MakeWindow(3, 36, 13, 40, fnattr(15, 2), 3, 1, 1);
  MakeWindow(9, 10, 13, 40, fnattr(0, 5), 2, 1, 1);
  MakeWindow(12, 42, 11, 36, fnattr(3, 4), 1, 1, 1);

  MakeWindow(3, 5, 7, 40, fnattr(0, 7), 2, 1, 1);
  // The print calls name no window, so each text is written before the next window is made.
  PrtCWindow(3, "Presenting...");
  Pause(4);

  MakeWindow(8, 20, 7, 40, fnattr(0, 7), 2, 1, 1);
  PrtCWindow(1, "K E S T R E L");
  PrtCWindow(2, "3.2");
  PrtCWindow(4, "Windowing Routines for the");
  PrtCWindow(5, "Borland Turbo BASIC Compiler");
  Pause(3);

  MakeWindow(17, 55, 7, 24, fnattr(0, 6), 1, 1, 1);
  PrtWindow(1, 2, "By:");
  PrtCWindow(3, "Mira Haldane");
  PrtCWindow(4, "17 Larkspur Lane");
  PrtCWindow(5, "Fenwick Harbour");
  Pause(4);

  MakeWindow(5, 5, 10, 32, fnattr(15, 1), 2, 1, 0);
  PrtCWindow(1, "Including ...");
  PrtCWindow(3, "*** Window Tools ***");
  PrtCWindow(5, "A collection of routines");
  PrtCWindow(6, "for integration into your");
  PrtCWindow(7, "own programs.");
  Pause(4);

  MakeWindow(8, 25, 10, 32, fnattr(15, 1), 2, 1, 0);
  PrtWindow(1, 2, " * * * * * * * * * * * * * ");
  PrtWindow(3, 2, "Stand by for a guided tour");
  PrtWindow(5, 2, "through the many facets of");
  PrtWindow(7, 2, "this exciting program.");
  Pause(2);

  // Four backdrop windows and five with text make nine; adding or dropping one above means
  // changing this count.
  tour::RemoveWindows(9);
}

}  // namespace demo
