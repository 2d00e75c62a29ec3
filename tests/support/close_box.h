// Pressing a window's close box the way a window manager does: a
// WM_DELETE_WINDOW message sent to the top-level window through the X
// server, which Tk receives like any other event.
#pragma once

#include <string>

#include "tk/interp.h"

namespace mirelo::testing {

// Maps `toplevel` if needed, sends the message and handles the events that
// follow. Afterwards the window exists or not, as its handler decided.
void press_close_box(tk::Interp& interp, const std::string& toplevel);

}  // namespace mirelo::testing
