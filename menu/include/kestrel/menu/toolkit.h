/// \file
/// The toolkit's state as a whole: the window stack and save buffer, the window records, the
/// frame slots and the menu globals. They belong to the run in progress on this thread (every
/// thread has its own, as it has its own active machine), so runs on different threads never see
/// each other's windows or menus.
#pragma once

namespace kestrel {

/// Creates the toolkit's state afresh, as a program finds it at its start: no window open
/// (`WindowLevel` 0), every element of `ScreenBuffer` and every window record 0, the frame slots
/// blank, every `MenuItem` empty and `MenuCount`, `MenuStart`, `MenuChoice` 0. Every run calls
/// it before the program (kestrel/run/run.h); a program or test that drives the toolkit itself
/// calls it first. Needs no machine.
void ResetToolkit();

}  // namespace kestrel
