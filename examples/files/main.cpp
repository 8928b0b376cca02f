// files: browse the files of a folder (the current one by default) on the KESTREL toolkit.
//   files [FOLDER]                                     live in this terminal
//   files FOLDER --headless --keys "down enter esc esc" --snapshots out
#include <kestrel/kestrel.h>

#include "browser.h"

int main(int argc, char** argv) {
  const kestrel::ProgramInfo info{"files", kestrel::Version(),
                                  "A menu of the files in a folder; Enter shows one.", "[FOLDER]"};
  return kestrel::RunMain(argc, argv, info, [](const std::vector<std::string>& arguments) {
    files::Browse(arguments.empty() ? "." : arguments.front());
  });
}
