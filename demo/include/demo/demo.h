// The demonstration: the guided tour of the toolkit and the two menu demonstrations.
#pragma once

#include <cstdint>

// The demo's names are its own, as a user's program would keep them: namespace demo.
namespace demo {

// The menus' loop flag (0 false, -1 true), shared by both menu demonstrations, and the main
// menu's choice kept while the second menu runs; each thread's run has its own, like the
// toolkit's globals.
extern thread_local std::int16_t MenuDone;
extern thread_local std::int16_t SavedMenuChoice;

// The whole program: start-up, the tour in its order, the main menu, the end. It ends through
// EndProgram, which unwinds with ProgramEnd.
void RunDemo();

// The tour's sections, each starting from the state the one before leaves.
void StartUp();
void RandomWindows();
void TitleAndCredits();
void PanelsFramesAndColours();
void ShadowsTitlesAndZooming();
void TextLevelsAndHandOver();

// The menu demonstrations and their selection windows.
void MainMenuDemo();
void SecondMenuDemo();
void PopScreen1();
void PopScreen2();
void PopScreen3();

}  // namespace demo
