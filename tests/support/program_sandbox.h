// The real program on a sandbox of its own, the way scripts/run runs it,
// for the end-to-end tests: the test program's own display, a temporary home
// whose state file records a temporary installation folder (with
// "Varenta Pro/Samples"), the catalogue host in the test process reached
// through its proxy (https_proxy), and a copy of the built program that
// trusts that host. The test drives the program with real input
// (UserInput) and reads its state through `send`.
//
//   ProgramSandbox sandbox;
//   sandbox.write_state("en", {group(3)});
//   sandbox.start();
//   sandbox.input().click(".main.right.header.about");
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "catalogue/catalogue.h"
#include "catalogue/state_document.h"
#include "tests/support/catalogue_host.h"
#include "tests/support/private_display.h"
#include "tests/support/program_run.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"
#include "tests/support/tk_session.h"
#include "tests/support/user_input.h"

namespace mirelo::testing {

// Tk's own message box as the program shows it.
struct ShownBox {
  std::string title;
  std::string message;
};

class ProgramSandbox {
 public:
  explicit ProgramSandbox(std::int64_t divisor = 65536);
  ~ProgramSandbox();

  // Writes the state file: `language`, the named groups installed (every
  // other catalogue group not), the installation folder, the preference.
  void write_state(const std::string& language, const std::vector<std::string>& installed, bool reopen = true);
  // Starts the program copy with HOME and https_proxy and the test's
  // environment (PATH included), and waits for its main window; throws
  // when it does not come. The copy lies in the sandbox's folder named
  // `folder` and is started through `launcher` when that has words.
  void start(const std::string& folder = "program", const Launcher& launcher = {});
  // The program, once started.
  ProgramRun& run() { return *run_; }
  UserInput& input() { return *input_; }

  // One command in the program; its result.
  std::string send(const std::vector<std::string>& words);
  // Waits until `words` answers `expected` in the program.
  bool wait_for(const std::vector<std::string>& words, const std::string& expected,
                std::chrono::milliseconds timeout = std::chrono::seconds(10));
  bool shown(const std::string& widget);
  // Waits until the program has done all it had to do when called (posted
  // calls, window events, timers that were due): a marker handed to its
  // event loop now runs once the loop has nothing else to do.
  bool wait_until_idle(std::chrono::milliseconds timeout = std::chrono::seconds(10));

  // Waits for the program's message box and reads it.
  std::optional<ShownBox> wait_for_box(std::chrono::milliseconds timeout = std::chrono::seconds(20));
  // Clicks the box's button `answer` and waits until the box is gone.
  void answer_box(const std::string& answer = "ok");
  // Clicks the main window's Close button and waits for the exit status.
  std::optional<int> close_main_window();

  std::filesystem::path home() const { return dir_ / "home"; }
  std::filesystem::path install() const { return dir_ / "Install Root"; }
  std::filesystem::path library() const { return install() / "Varenta Pro"; }
  std::filesystem::path samples() const { return library() / "Samples"; }
  std::filesystem::path pictures() const { return library() / "Resources" / "Pictures"; }
  std::filesystem::path state_file() const;
  StateDocument state() const;

 private:
  // Members are made in the order written and ended in the reverse one: the
  // display is there before the Tk that connects to it, and the program
  // (made last) is ended first.
  struct OwnDisplay {
    OwnDisplay() { use_private_display(); }
  } display_;
  ScopedEnv env_;

 public:
  CatalogueHost host;
  TkSession tk;

 private:
  TempDir dir_;
  std::unique_ptr<ProgramRun> run_;
  std::unique_ptr<UserInput> input_;
};

// The catalogue group at position `n` (from 1), its files and its picture.
const std::string& group_at(size_t n);
const std::vector<PianoFile>& files_at(size_t n);
const std::string& picture_at(size_t n);

// Widget paths of the program's windows.
inline constexpr const char* kMainTree = ".main.right.table.tree";
inline constexpr const char* kUpdateButton = ".main.right.bottom.buttons.update";
inline constexpr const char* kMarkAllButton = ".main.right.bottom.buttons.mark_all";
inline constexpr const char* kCloseButton = ".main.right.bottom.buttons.close";
inline constexpr const char* kAboutButton = ".main.right.header.about";
inline constexpr const char* kModuleCombo = ".main.left.module";
inline constexpr const char* kProgressWindow = ".progress";
inline constexpr const char* kMessageBox = ".__tk__messagebox";

}  // namespace mirelo::testing
