#include "demo/demo.h"
#include "kestrel/kestrel.h"

namespace demo {

using namespace kestrel;

void StartUp() {
  KeyLegendOff();
  SetBorder(1);
  QFILL(1, 1, 25, 80, 32, 23);  // light grey on blue, the background of the opening
}

void RunDemo() {
  ResetToolkit();
  StartUp();
  RandomWindows();
  TitleAndCredits();
  PanelsFramesAndColours();
  ShadowsTitlesAndZooming();
  TextLevelsAndHandOver();
}

}  // namespace demo
