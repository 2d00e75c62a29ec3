// An X display of the test program's own: an Xvfb server that only this
// process and the programs it starts use. DISPLAY and XAUTHORITY name it,
// so the test's Tk, the program under test and xdotool all meet there, and
// real pointer and keyboard events reach no other test's windows (CTest
// runs the tests in parallel, each in a process of its own).
//
// Access to it needs a cookie of its own (an authority file in a temporary
// folder): Tk's `send` works only on a display with access control on.
#pragma once

#include <sys/types.h>

#include <string>

#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"

namespace mirelo::testing {

// Starts the test program's display at the first call and points DISPLAY
// and XAUTHORITY at it for the rest of the program, which stops it at its
// end. (Tk keeps its connection to a display for the life of the process,
// so one process keeps one display; its tests take turns on it.)
const std::string& use_private_display();

class PrivateDisplay {
 public:
  explicit PrivateDisplay(int width = 1280, int height = 800);
  ~PrivateDisplay();
  PrivateDisplay(const PrivateDisplay&) = delete;
  PrivateDisplay& operator=(const PrivateDisplay&) = delete;

  // ":N"
  const std::string& name() const { return name_; }

 private:
  TempDir dir_;
  pid_t pid_ = -1;
  std::string name_;
  ScopedEnv env_;
};

// The full path of `program` as PATH named it when the test program
// started (tests may replace PATH later), or `program` itself.
std::string program_on_start_path(const std::string& program);

}  // namespace mirelo::testing
