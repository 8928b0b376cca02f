// kestrel-demo: the guided tour of the KESTREL toolkit. Live in a terminal by default; with
// --headless on the in-memory PC, driven by a key script, for tests, recordings and pictures.
#include "demo/demo.h"
#include "kestrel/kestrel.h"

int main(int argc, char** argv) {
  return kestrel::RunMain(
      argc, argv,
      {"kestrel-demo", kestrel::Version(),
       "KESTREL: a guided tour of a text-mode windowing toolkit on an emulated PC."},
      demo::RunDemo);
}
