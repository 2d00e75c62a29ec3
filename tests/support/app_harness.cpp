/*
 * Builds the Tk application for UI tests and offers helpers that drive and inspect it through Tcl
 * commands. state_with makes a state document, and AppHarness creates the application on its
 * session's interpreter, with a state file path in its own temporary folder. The helpers turn Tcl
 * list results into C++ strings through list_of, so tests can compare pack options and tree rows
 * directly.
 */
#include "tests/support/app_harness.h"

#include <stdexcept>

#include "catalogue/catalogue.h"

namespace mirelo::testing {

StateDocument state_with(const std::string& language, const std::vector<std::string>& installed) {
  StateDocument pianos = StateDocument::object();
  // Every known group starts as not installed, then each named group is set to true.
  for (const auto& [group, files] : PIANO_GROUPS) pianos[group] = false;
  for (const std::string& group : installed) pianos[group] = true;
  StateDocument document = StateDocument::object();
  document["pianos"] = pianos;
  document["install_path"] = "";
  document["language"] = language;
  document["reopen_varenta_after_update"] = true;
  return document;
}

// dir and tk are declared before app_, so both exist by the time the application is constructed
// with them.
AppHarness::AppHarness(StateDocument document)
    : app_(std::make_unique<InstrumentSelectorApp>(tk.interp(), std::move(document), dir / "sys_cache.dat")) {}

// The body runs before any member is destroyed, so the main window goes while app_ still exists.
AppHarness::~AppHarness() {
  try {
    tk.interp().call({"destroy", "."});
  } catch (...) {
    // Already gone.
  }
}

void AppHarness::show() { interp().call({"update"}); }

void AppHarness::double_click_row(const std::string& tree, const std::string& id) {
  show();
  // Without an id the click lands at x 200, y 8, near the top of the tree where its headings are.
  int x = 200;
  int y = 8;
  if (!id.empty()) {
    interp().call({tree, "see", id});
    show();
    std::vector<std::string> box = list_of(interp(), interp().call({tree, "bbox", id}));
    if (box.size() != 4) throw std::runtime_error("row not visible: " + id);
    // bbox gives x, y, width and height, and the click goes to the middle: a box of 0 40 400 20
    // gives x 200, y 50.
    x = std::stoi(box[0]) + std::stoi(box[2]) / 2;
    y = std::stoi(box[1]) + std::stoi(box[3]) / 2;
  }
  // Event times a second apart from the previous double click, so two
  // double clicks never make a triple one.
  event_time_ += 1000;
  // Two press and release pairs with rising times make Tk see one double click.
  for (int click = 0; click < 2; ++click) {
    interp().call({"event", "generate", tree, "<ButtonPress-1>", "-x", x, "-y", y, "-time", event_time_++});
    interp().call({"event", "generate", tree, "<ButtonRelease-1>", "-x", x, "-y", y, "-time", event_time_++});
  }
  show();
}

std::map<std::string, std::string> pack_info(tk::Interp& interp, const std::string& widget) {
  std::vector<std::string> items = list_of(interp, interp.call({"pack", "info", widget}));
  std::map<std::string, std::string> options;
  // pack info alternates option names and values; a trailing odd item is dropped.
  for (size_t i = 0; i + 1 < items.size(); i += 2) options[items[i]] = items[i + 1];
  return options;
}

std::vector<std::vector<std::string>> tree_rows(tk::Interp& interp, const std::string& tree) {
  std::vector<std::vector<std::string>> rows;
  // Only the children of the root item are listed, so nested rows are not included.
  for (const std::string& id : list_of(interp, interp.call({tree, "children", ""}))) {
    rows.push_back(list_of(interp, interp.call({tree, "item", id, "-values"})));
  }
  return rows;
}

std::vector<std::string> list_of(tk::Interp& interp, const tk::Obj& value) {
  std::vector<std::string> texts;
  for (const tk::Obj& item : interp.to_list(value)) texts.push_back(item.str());
  return texts;
}

}  // namespace mirelo::testing
