// The guided tour, narrated in the commentary window: panels, frames and colours; shadows,
// titles and zooming; text output, stacked levels and the hand-over to the menus.
#include "demo/demo.h"
#include "kestrel/kestrel.h"
#include "tour_helpers.h"

namespace demo {

using namespace kestrel;

namespace {

using tour::RandomOffset;
using tour::RemoveWindows;

// Writes at column 2 of the window on top of the stack, since PrtWindow is not told which window
// to use. The sections therefore remove their sample windows before they narrate again; a sample
// left open would receive the text.
void Narrate(std::int16_t row, const char* text) {
  PrtWindow(row, 2, text);
}

}  // namespace

// Returns with the commentary window still open. The next two sections begin with ClearWindow and
// narrate into that same window, so they have to run after this one.
void PanelsFramesAndColours() {
  // The commentary window, which stays open at the bottom of the stack until the hand-over.
  MakeWindow(9, 16, 8, 52, fnattr(0, 7), 2, 0, 0);
  Narrate(1, "The basic  purpose of KESTREL is to provide");
  Narrate(2, "the  fundamental  routines for  implementing");
  Narrate(3, "simple 'windowing' into your Turbo BASIC pro-");
  Narrate(4, "grams.   With  just a few simple statements,");
  Narrate(5, "you can 'pop-up'  a colored  window onto the");
  Narrate(6, "screen; just like this ...");
  Pause(3);

  ClearWindow();
  Narrate(2, "The window can be a solid panel of any of");
  Narrate(4, "the BASIC background colors; such as ...");
  Pause(4);

  // Rows 2 to 8 (7 rows from row 2), so the sample ends just above the commentary, which starts at
  // row 9.
  MakeWindow(2, 2, 7, 35, fnattr(1, 2), 0, 0, 0);
  Pause(3);
  RemoveWindow();

  ClearWindow();
  Narrate(2, "or it can be surrounded by a 'frame' in any");
  Narrate(4, "of five styles...");
  Pause(3);

  // Each sample lies three rows and three columns further on than the last, so the earlier frames
  // and titles stay visible. The fifth covers rows 17 to 24 and still fits the 25-row screen.
  MakeWindow(5, 5, 8, 35, fnattr(9, 5), 1, 0, 0);
  TitleWindow(1, "[ Frame Style 1 ]");
  MakeWindow(8, 8, 8, 35, fnattr(12, 3), 2, 0, 0);
  TitleWindow(2, "[ Frame Style 2 ]");
  MakeWindow(11, 11, 8, 35, fnattr(15, 4), 3, 0, 0);
  TitleWindow(3, "[ Frame Style 3 ]");
  MakeWindow(14, 14, 8, 35, fnattr(0, 6), 4, 0, 0);
  TitleWindow(1, "[ Frame Style 4 ]");
  MakeWindow(17, 17, 8, 35, fnattr(0, 2), 5, 0, 0);
  TitleWindow(3, "[ Frame Style 5 ]");
  Pause(4);
  // The count must equal the MakeWindow calls above. One too few leaves a sample on top to catch
  // the next narration; one too many takes the commentary window away.
  RemoveWindows(5);

  ClearWindow();
  Narrate(1, "The frame itself can be in any one of the");
  Narrate(2, "BASIC foreground colors. It can even blink");
  Narrate(3, "if you want...");
  Pause(3);

  for (std::int16_t colour = 0; colour <= 15; ++colour) {
    const std::string title = "[ Color:" + NumberText(colour) + " ]";
    // Offsets of 0..50 and 0..12 give left columns 1..51 and top rows 1..13. The furthest window
    // ends at column 75 and row 19, inside the screen.
    const std::int16_t col = RandomOffset(50);
    const std::int16_t row = RandomOffset(12);
    MakeWindow(static_cast<std::int16_t>(1 + row), static_cast<std::int16_t>(1 + col), 7, 25,
               fnattr(colour, 5), 4, 2, 0);
    TitleWindow(2, title);
    Pause(0.5);
  }
  // 31 is colour 15 with 16 added, the BASIC way to ask for a blinking foreground.
  MakeWindow(7, 20, 7, 25, fnattr(31, 5), 4, 2, 0);
  TitleWindow(2, "[ Color: 31 ]");
  Pause(4);
  // The sixteen windows of the loop, colours 0 to 15, and the blinking one.
  RemoveWindows(17);
}

// Expects the commentary window alone on the stack and leaves it so: each group of samples is
// removed before the next ClearWindow.
void ShadowsTitlesAndZooming() {
  ClearWindow();
  PrtCWindow(5, "The window itself can be presented in many");
  PrtCWindow(6, "different ways. It can be flat...");
  Pause(3);

  MakeWindow(1, 2, 11, 30, fnattr(15, 4), 1, 0, 0);
  Pause(3);
  RemoveWindow();

  ClearWindow();
  PrtCWindow(5, "or it can have a black shadow underneath; giving");
  PrtCWindow(6, "a three-dimensional effect...");
  Pause(3);

  MakeWindow(5, 5, 10, 30, fnattr(14, 5), 2, 1, 0);
  // QPRINTC takes screen positions, unlike PrtCWindow: row 7 of the screen, centred between
  // columns 5 and 35, is inside the window just made at row 5, column 5.
  QPRINTC(7, 5, 35, "Left Shadow", fnattr(15, 5));
  Pause(2);
  MakeWindow(5, 40, 10, 30, fnattr(0, 2), 2, 2, 0);
  QPRINTC(7, 40, 70, "Right Shadow", fnattr(15, 2));
  Pause(2);
  RemoveWindows(2);

  ClearWindow();
  PrtCWindow(2, "Titles may be placed in any");
  PrtCWindow(3, "of six different locations,");
  PrtCWindow(4, "or any combination.");
  Pause(2);

  MakeWindow(2, 5, 10, 70, fnattr(15, 5), 2, 1, 0);
  // All six titles go onto the same window and stay there, so the loop ends with the full
  // combination on show.
  for (std::int16_t location = 1; location <= 6; ++location) {
    TitleWindow(location, "[ Location" + NumberText(location) + " ]");
    Pause(1);
  }
  Pause(3);
  RemoveWindow();

  ClearWindow();
  PrtCWindow(3, "Windows can be zoomed");
  PrtCWindow(4, "onto the screen.");
  Pause(2);

  MakeWindow(2, 2, 15, 60, fnattr(0, 2), 2, 0, 1);
  Pause(2);
  MakeWindow(13, 10, 10, 60, fnattr(1, 3), 3, 0, 1);
  Pause(2);
  MakeWindow(7, 33, 10, 45, fnattr(14, 5), 1, 0, 1);
  Pause(2);
  MakeWindow(7, 10, 12, 63, fnattr(15, 4), 2, 1, 1);
  PrtCWindow(5, "W O W !!!");
  Pause(3);
  RemoveWindows(4);
}

void TextLevelsAndHandOver() {
  ClearWindow();
  Narrate(1, "Once you have your window on the screen, simply");
  Narrate(2, "use calls to PrtWindow or PrtCWindow to put text");
  Narrate(3, "in them.  A call to ClearWindow will erase the");
  Narrate(4, "contents of the window ...   ");
  Pause(3);

  ClearWindow();
  Narrate(1, "Just as easily as you can create the window!");
  Narrate(2, "In fact, all of the commands of KESTREL are");
  Narrate(3, "very  easy to use.  Here is a call to create");
  Narrate(4, "this window ...");
  Narrate(5, "   CALL MAKEWINDOW(8,14,8,52,fnattr(0,7),2,0,1)");
  Pause(5);

  ClearWindow();
  Narrate(1, "Each window is stored as a result of a call to");
  Narrate(2, "MakeWindow.  To restore the screen to it's");
  Narrate(3, "original contents, simply call RemoveWindow.");
  Narrate(4, "Here is a good example . . .");
  Pause(5);

  MakeWindow(3, 5, 15, 45, fnattr(0, 2), 4, 1, 1);
  PrtCWindow(6, "This is the first level ...");
  Pause(2);
  MakeWindow(6, 29, 17, 50, fnattr(15, 4), 4, 1, 1);
  PrtCWindow(6, "This is the second level ...");
  Pause(2);
  MakeWindow(9, 22, 15, 35, fnattr(0, 3), 4, 1, 1);
  PrtCWindow(7, "This is the third level ...");
  Pause(2);
  // The trailing blanks make this text longer than the one it replaces on row 7, so centring it
  // covers the old words without a ClearWindow.
  PrtCWindow(7, "Now to go back ...           ");
  Pause(1);
  // Removed one at a time with pauses, so that the screen is seen coming back level by level:
  // third, second, then first.
  RemoveWindow();
  Pause(1);
  RemoveWindow();
  Pause(1);
  RemoveWindow();
  Pause(2);

  ClearWindow();
  Narrate(2, "Next is a demonstration of the MakeMenu");
  Narrate(3, "procedure which will create a point and");
  Narrate(4, "shoot type menu.");
  Pause(3);

  RemoveWindow();  // the commentary window: the stack is empty again
  // Border colour 7 matches the background of the blank fill that follows, so screen and border
  // turn the same grey before the menus start.
  SetBorder(7);
  QFILL(1, 1, 25, 80, 32, fnattr(0, 7));
  MainMenuDemo();
  SetBorder(0);
  EndProgram();
}

}  // namespace demo
