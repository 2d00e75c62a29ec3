// Driving a dialog that waits in a nested event loop: the test schedules
// its steps on the event loop before it opens the dialog, and they run
// while the dialog waits.
#pragma once

#include <functional>
#include <string>

#include "tk/interp.h"

namespace mirelo::testing {

// Runs `step` once, from the event loop, `ms` milliseconds from now.
void after(tk::Interp& interp, int ms, std::function<void()> step);

// Runs `step` once `ready` holds, looking every 10 ms.
void when(tk::Interp& interp, std::function<bool()> ready, std::function<void()> step);

// The path of the open countdown dialog, or "" when none is open.
std::string countdown_dialog(tk::Interp& interp);

// The command of the pending countdown tick, or "" when none is pending.
std::string pending_tick(tk::Interp& interp);

// Runs the pending countdown tick now, as its timer would when it comes:
// the timer is cancelled and its command called. False when none is pending.
bool fire_tick(tk::Interp& interp);

}  // namespace mirelo::testing
