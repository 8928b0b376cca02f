#include "kestrel/menu/toolkit.h"

#include "kestrel/menu/menu.h"
#include "kestrel/window/detail/window_state.h"

namespace kestrel {

void ResetToolkit() {
  detail::ResetWindowState();
  MenuItem.fill({});
  MenuCount = MenuStart = MenuChoice = 0;
}

}  // namespace kestrel
