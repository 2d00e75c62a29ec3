// The application object built in a real Tk for one test: its own
// interpreter (message boxes recorded), its own temporary folder with the
// path of a state file, and the document the test chose.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/instrument_selector_app.h"
#include "tests/support/temp_dir.h"
#include "tests/support/tk_session.h"

namespace mirelo::testing {

// A state document in `language` with the named groups installed.
StateDocument state_with(const std::string& language, const std::vector<std::string>& installed = {});

class AppHarness {
 public:
  explicit AppHarness(StateDocument document);
  // The main window is destroyed before the application object goes, so no
  // handler of the object runs after it.
  ~AppHarness();

  InstrumentSelectorApp& app() { return *app_; }
  tk::Interp& interp() { return tk.interp(); }
  // Lets the toolkit display and lay out the windows.
  void show();
  // A double click of the first mouse button on the row `id` of the table
  // `tree` (scrolled into view first), or on its headings when `id` is empty.
  void double_click_row(const std::string& tree, const std::string& id);

  TempDir dir;
  TkSession tk;

 private:
  std::unique_ptr<InstrumentSelectorApp> app_;
  long long event_time_ = 100000;
};

// The option list of `pack info` as option name to value.
std::map<std::string, std::string> pack_info(tk::Interp& interp, const std::string& widget);

// The rows of a tree view: each row's values.
std::vector<std::vector<std::string>> tree_rows(tk::Interp& interp, const std::string& tree);

// The items of a Tcl list value as texts.
std::vector<std::string> list_of(tk::Interp& interp, const tk::Obj& value);

}  // namespace mirelo::testing
