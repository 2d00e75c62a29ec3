/*
 * Sets up and drives the update tests. start builds the library folders, the fake tools, the
 * catalogue host and a state file, and then shows the main window through AppHarness. Every later
 * call acts on that window or on host, both of which are null until start runs. press_update puts
 * an execution trace on the progress bar that records each value with the status text shown at
 * that moment. Every message box is logged with its time and whether the progress window existed
 * then.
 */
#include "tests/support/update_road.h"

#include "host/platform_tools.h"

namespace mirelo::testing {

namespace fs = std::filesystem;

// Positions count from 1, so n must be at least 1 and is turned into the index n - 1.
const std::string& group(size_t n) { return PIANO_GROUPS.begin()[static_cast<long>(n - 1)].first; }
const std::vector<PianoFile>& files_of(size_t n) { return PIANO_GROUPS.begin()[static_cast<long>(n - 1)].second; }
const std::string& picture_of(size_t n) { return PIANO_OFF_IMAGES.at(group(n)).filename; }

void UpdateRoad::start(const std::vector<size_t>& installed, std::int64_t divisor, bool reopen,
                       const fs::path& install_root) {
  // An empty install_root falls back to dir / "Install Root", and every library path below is
  // built from install_root_.
  install_root_ = install_root.empty() ? dir / "Install Root" : install_root;
  host = std::make_unique<CatalogueHost>(divisor);
  host->route_through_proxy(env);
  tools.add("pgrep", {1});  // Kontakt is not running
  tools.add(OPENER_TOOL, {0});

  fs::create_directories(samples());
  fs::create_directories(pictures());
  write_file(library() / "Varenta Pro.nki", "instrument");
  std::vector<std::string> names;
  for (size_t n : installed) names.push_back(group(n));
  StateDocument document = state_with("en", names);
  document["install_path"] = install_root_.string();
  document["reopen_varenta_after_update"] = reopen;
  document["kept"] = {{"nested", {1, "ç"}}};
  harness = std::make_unique<AppHarness>(document);
  app().save_reopen_preference();  // the state file on disk, as the program found it
  // state_before holds the state file's bytes exactly as saved just above.
  state_before = read_file(app().state_file);
  // on_box runs while the box is still open, so progress_open reports whether the progress window
  // existed at that moment.
  harness->tk.on_box = [this](const RecordedBox& box) {
    box_times.push_back({box, std::chrono::system_clock::now(), progress_open()});
  };
  harness->show();
}

bool UpdateRoad::progress_open() { return interp().call({"winfo", "exists", kProgress}).str() == "1"; }

bool UpdateRoad::update_button_shown() {
  // "update" runs pending geometry and mapping work first, so ismapped reflects the current
  // layout.
  interp().call({"update"});
  return interp().call({"winfo", "ismapped", kUpdateButton}).str() == "1";
}

void UpdateRoad::toggle(size_t n) { harness->double_click_row(kTree, group(n)); }

void UpdateRoad::press_update() {
  interp().call({kUpdateButton, "invoke"});
  // The trace is added only when the run opened a progress window, and only once per fixture.
  // Without the flag, a second press would record every value twice.
  if (progress_open() && !tracing) {
    tracing = true;
    // For an execution "leave" trace, Tk passes the traced command as the first argument. For
    // example, ".progress.bar configure -value 42" splits into four words and records 42.
    const std::string record = interp().make_command("bar_trace", [this](const std::vector<tk::Obj>& args) {
      std::vector<std::string> words = list_of(interp(), args.at(0));
      if (words.size() == 4 && words[1] == "configure" && words[2] == "-value") {
        bar_values.push_back(std::stoi(words[3]));
        // The status text is read right after each bar change, so status_texts[i] belongs to
        // bar_values[i].
        status_texts.push_back(interp().call({".progress.status", "cget", "-text"}).str());
      }
      return tk::Obj();
    });
    interp().call({"trace", "add", "execution", ".progress.bar", "leave", record});
  }
}

bool UpdateRoad::wait_for_box(const std::string& title, std::chrono::milliseconds timeout) {
  return harness->tk.pump_until(
      [&] {
        // Boxes logged before this call count as well, so a box that has already been shown
        // returns true at once.
        for (const auto& seen : box_times)
          if (seen.box.title == title) return true;
        return false;
      },
      timeout);
}

std::vector<ToolCall> UpdateRoad::openings() {
  std::vector<ToolCall> calls;
  for (const ToolCall& call : tools.calls())
    if (call.argv.at(0) == OPENER_TOOL) calls.push_back(call);
  return calls;
}

std::vector<std::string> UpdateRoad::sample_requests() {
  std::vector<std::string> paths;
  for (const std::string& path : host->requested_paths())
    if (path.find("/pictures/") == std::string::npos) paths.push_back(path);
  return paths;
}

}  // namespace mirelo::testing
