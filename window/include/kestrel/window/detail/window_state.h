/// \file
/// The window library's part of ResetToolkit (kestrel/menu/toolkit.h); programs call that.
#pragma once

namespace kestrel::detail {

/// No window open, every entry of the window table and of the save buffer 0, the frame slots
/// blank.
void ResetWindowState();
/// The eight frame slots blank, as before the first framed box.
void ResetFrameSlots();

}  // namespace kestrel::detail
