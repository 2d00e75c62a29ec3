// The whole road of an update in a real Tk, shared by the tests of the
// update run: a library with its Samples and Pictures folders, a state
// file, a main window on it, the catalogue host behind its proxy, Kontakt
// not running, the marks changed by real double clicks, the Update button
// pressed, and what the user sees recorded.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/instrument_selector_app.h"
#include "tests/support/app_harness.h"
#include "tests/support/catalogue_host.h"
#include "tests/support/fake_tools.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"

namespace mirelo::testing {

inline constexpr const char* kTree = ".main.right.table.tree";
inline constexpr const char* kUpdateButton = ".main.right.bottom.buttons.update";
inline constexpr const char* kProgress = ".progress";

// The group at catalogue position `n` (from 1), its files and its picture.
const std::string& group(size_t n);
const std::vector<PianoFile>& files_of(size_t n);
const std::string& picture_of(size_t n);

class UpdateRoad : public ::testing::Test {
 protected:
  // A library with its Samples and Pictures folders under `install_root`
  // (dir / "Install Root" when empty), a state file with the given groups
  // installed, and a main window on it. Full files are served at their
  // catalogue size divided by `divisor`.
  void start(const std::vector<size_t>& installed, std::int64_t divisor = 65536, bool reopen = true,
             const std::filesystem::path& install_root = {});

  InstrumentSelectorApp& app() { return harness->app(); }
  tk::Interp& interp() { return harness->interp(); }
  std::filesystem::path library() const { return install_root_ / "Varenta Pro"; }
  std::filesystem::path samples() const { return library() / "Samples"; }
  std::filesystem::path pictures() const { return library() / "Resources" / "Pictures"; }
  bool progress_open();
  bool update_button_shown();

  // A double click on a group's row, as the user makes it.
  void toggle(size_t n);
  // Presses Update and follows the progress bar of the run it starts.
  void press_update();
  // Runs the event loop until a box with `title` has been shown.
  bool wait_for_box(const std::string& title, std::chrono::milliseconds timeout = std::chrono::seconds(30));
  // The calls of the file opener so far.
  std::vector<ToolCall> openings();
  // The decoded paths of the sample files asked for so far.
  std::vector<std::string> sample_requests();

  struct SeenBox {
    RecordedBox box;
    std::chrono::system_clock::time_point at;  // the clock the fake tools log
    bool over_progress_window;
  };

  TempDir dir;
  ScopedEnv env;
  FakeTools tools;
  std::unique_ptr<CatalogueHost> host;
  std::unique_ptr<AppHarness> harness;
  std::string state_before;
  std::vector<SeenBox> box_times;
  bool tracing = false;
  std::vector<int> bar_values;
  std::vector<std::string> status_texts;

 private:
  std::filesystem::path install_root_;
};

}  // namespace mirelo::testing
