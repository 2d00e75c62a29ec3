// Real input, as a user makes it: xdotool moves the pointer and presses the
// mouse buttons on the display that DISPLAY names, so the program gets X
// events from the server (not Tk's `event generate`). Where to click is
// read from the program through `send`: a widget's place on the screen
// (winfo rootx/rooty) and its size.
//
// The display should be the test's own (PrivateDisplay): the pointer is
// shared by every window on a display.
#pragma once

#include <string>
#include <vector>

#include "tests/support/program_run.h"
#include "tests/support/tk_session.h"

namespace mirelo::testing {

// Runs xdotool with `args` (no shell) and waits for it; throws when it fails.
void run_xdotool(const std::vector<std::string>& args);

class UserInput {
 public:
  UserInput(ProgramRun& run, TkSession& tk) : run_(run), tk_(tk) {}

  // `count` clicks of the first button in the middle of `widget`, once it
  // is shown on the screen.
  void click(const std::string& widget, int count = 1);
  // The same at (x, y) inside `widget`.
  void click_at(const std::string& widget, int x, int y, int count = 1);
  // A double click on the row `id` of the tree view `tree` (scrolled into
  // view first).
  void double_click_row(const std::string& tree, const std::string& id);
  // A click on the entry `index` of the list box `listbox`.
  void click_list_entry(const std::string& listbox, int index);

 private:
  int number(const std::vector<std::string>& words);
  void wait_viewable(const std::string& widget);

  ProgramRun& run_;
  TkSession& tk_;
};

}  // namespace mirelo::testing
