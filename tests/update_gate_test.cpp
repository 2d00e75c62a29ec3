// The gate before an update run: a real Tk under Xvfb and fake system tools.
//
// No test name here holds the word of the process pattern: the test's own
// command line would count as a running host application elsewhere.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>

#include "app/instrument_selector_app.h"
#include "tests/support/dialog_driver.h"
#include "tests/support/fake_tools.h"
#include "tests/support/temp_dir.h"
#include "tests/support/tk_session.h"
#include "tests/support/write_counter.h"

namespace mirelo::testing {
namespace {

using namespace std::chrono_literals;
using Argv = std::vector<std::string>;

// Lists the tool calls the gate makes when it closes the running application, in order: a check,
// every quit request, a second check, the forced end only when forced_end is true, and a last
// check. closing_calls(false) is therefore one call shorter than closing_calls(true).
std::vector<Argv> closing_calls(bool forced_end) {
  std::vector<Argv> calls = {kKontaktCheck};
  for (Argv& request : kontakt_quit_requests()) calls.push_back(std::move(request));
  calls.push_back(kKontaktCheck);
  if (forced_end) calls.push_back(kKontaktForcedEnd);
  calls.push_back(kKontaktCheck);
  return calls;
}

// Members are built in declaration order, so the fake tools, the folder, the state file path, its
// write counter and the Tk session all exist before the constructor creates the app. The app,
// declared last, is destroyed first.
struct GateApp {
  explicit GateApp(const std::string& language) {
    StateDocument document = StateDocument::object();
    document["pianos"] = StateDocument::object();
    document["install_path"] = "";
    document["language"] = language;
    document["reopen_varenta_after_update"] = true;
    app = std::make_unique<InstrumentSelectorApp>(tk.interp(), document, state_file);
  }

  // Answers the countdown dialog with one of its buttons once it is shown.
  void answer_with(const std::string& button) {
    // tcl refers to the session's interpreter, which lives as long as the GateApp; button is
    // captured by value because the action runs after answer_with has returned.
    tk::Interp& tcl = tk.interp();
    when(
        tcl, [&tcl] { return !countdown_dialog(tcl).empty(); },
        [&tcl, button] {
          tcl.call({countdown_dialog(tcl) + ".container.buttons." + button, "invoke"});
        });
  }

  FakeTools tools;
  TempDir dir;
  std::filesystem::path state_file = dir / "sys_cache.dat";
  WriteCounter writes{state_file};
  TkSession tk;
  std::unique_ptr<InstrumentSelectorApp> app;
};

TEST(UpdateGate, OpensAtOnceWhenNothingRuns) {
  GateApp g("en");
  // pgrep exiting with 1 means no process matched, so the gate makes its single check and opens
  // within a second, with no dialog, no box and no state write.
  g.tools.add("pgrep", {1});
  g.tools.add("osascript");
  g.tools.add("pkill");
  const auto before = std::chrono::steady_clock::now();
  EXPECT_TRUE(g.app->confirm_and_close_kontakt_if_needed());
  EXPECT_LT(std::chrono::steady_clock::now() - before, 1s);
  EXPECT_EQ(g.tools.argvs(), std::vector<Argv>{kKontaktCheck});
  EXPECT_EQ(g.writes.count(), 0);
  EXPECT_TRUE(g.tk.boxes.empty());
}

TEST(UpdateGate, CancelStopsWithoutTouchingTheRunningApplication) {
  GateApp g("pt");
  // pgrep exiting with 0 reports the application running, so the countdown dialog appears;
  // cancelling it returns false after that one check, before any quit request.
  g.tools.add("pgrep", {0});
  g.tools.add("osascript");
  g.tools.add("pkill");
  g.answer_with("cancel");
  EXPECT_FALSE(g.app->confirm_and_close_kontakt_if_needed());
  EXPECT_EQ(g.tools.argvs(), std::vector<Argv>{kKontaktCheck});
  EXPECT_EQ(g.writes.count(), 1);
  EXPECT_TRUE(g.tk.boxes.empty());
}

TEST(UpdateGate, UpdateClosesTheApplicationAndOpens) {
  GateApp g("en");
  g.tools.add("pgrep", {0, 0, 1});  // running, still running, gone after the forced end
  g.tools.add("osascript");
  g.tools.add("pkill");
  g.answer_with("update");
  EXPECT_TRUE(g.app->confirm_and_close_kontakt_if_needed());
  EXPECT_EQ(g.tools.argvs(), closing_calls(true));
  EXPECT_EQ(g.writes.count(), 1);
  EXPECT_TRUE(g.tk.boxes.empty());
}

TEST(UpdateGate, StaysShutWithAnErrorBoxWhenClosingFails) {
  GateApp g("es");
  g.tools.add("pgrep", {0});
  g.tools.add("osascript");
  g.tools.add("pkill");
  size_t calls_before_box = 0;
  // Records how many tool calls were made when the box appeared, to show that it comes only after
  // the whole closing sequence, last check included.
  g.tk.on_box = [&](const RecordedBox&) { calls_before_box = g.tools.calls().size(); };
  g.answer_with("update");
  EXPECT_FALSE(g.app->confirm_and_close_kontakt_if_needed());
  EXPECT_EQ(g.tools.argvs(), closing_calls(true));
  EXPECT_EQ(calls_before_box, closing_calls(true).size());
  ASSERT_EQ(g.tk.boxes.size(), 1u);
  const TextTable& T = texts_for("es");
  EXPECT_EQ(g.tk.boxes[0].icon, "error");
  EXPECT_EQ(g.tk.boxes[0].title, T.at("error_title"));
  EXPECT_EQ(g.tk.boxes[0].message, T.at("kontakt_close_error"));
  EXPECT_EQ(g.tk.boxes[0].parent, "");
  EXPECT_EQ(g.writes.count(), 1);
}

}  // namespace
}  // namespace mirelo::testing
