/// \file
/// The whole KESTREL toolkit in one include: the cell routines, windows and menus, the console
/// services of the emulated PC, and the runner that shows a program live, headless, recorded or
/// pictured.
#pragma once

#include "kestrel/menu/menu.h"      // MakeMenu and its globals
#include "kestrel/menu/toolkit.h"   // ResetToolkit
#include "kestrel/pc/console.h"     // keys, pauses, random numbers, cursor text, border, EndProgram
#include "kestrel/pc/cp437.h"       // code page 437 glyphs and UTF-8
#include "kestrel/pc/keys.h"        // the PC keys by name
#include "kestrel/pc/machine.h"     // the emulated PC
#include "kestrel/pc/mouse.h"       // the mouse driver
#include "kestrel/pc/platform.h"    // the active machine
#include "kestrel/run/keyscript.h"  // key scripts as text
#include "kestrel/run/run.h"        // Run, RunMain
#include "kestrel/screen/int16.h"   // 16-bit wrapping
#include "kestrel/screen/screen.h"  // QPRINT, QPRINTC, QFILL, QATTR, QSAVE, QREST
#include "kestrel/window/window.h"  // MakeWindow, RemoveWindow, titles, window text, fnattr
