// The program's entry sequence.
#pragma once

namespace mirelo {

// Loads the state file (or shows why it cannot and returns), then creates
// the main window and the application object and runs the event loop until
// the main window is destroyed. An error that escapes is a StartupError
// naming the step in which it arose.
void run_app();

}  // namespace mirelo
