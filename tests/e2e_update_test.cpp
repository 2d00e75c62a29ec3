// End to end: one update in the real program, as a user makes it (double
// clicks on rows, the Update button, the box at the end), against the
// catalogue host through its proxy; then the files, pictures and state
// file on disk.
#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <filesystem>
#include <mutex>

#include "catalogue/settings.h"
#include "host/platform_tools.h"
#include "tests/support/fake_tools.h"
#include "tests/support/program_sandbox.h"
#include "tools/catalogue_bytes.h"

namespace mirelo::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Holds the host's sample transfers until the test lets them go (at the
// latest when it ends).
class Gate {
 public:
  struct OpenAtEnd {
    Gate& gate;
    ~OpenAtEnd() { gate.open(); }
  };

  void wait() {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, 30s, [this] { return open_; });
  }
  void open() {
    {
      std::lock_guard lock(mutex_);
      open_ = true;
    }
    changed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool open_ = false;
};

std::string encoded(std::string url) {
  for (size_t at; (at = url.find(' ')) != std::string::npos;) url.replace(at, 1, "%20");
  return url;
}

std::vector<std::string> row(ProgramSandbox& sandbox, size_t n) {
  return {sandbox.send({kMainTree, "set", group_at(n), "cache"}),
          sandbox.send({kMainTree, "set", group_at(n), "inst"})};
}

bool has_temporary_files(const fs::path& folder) {
  for (const auto& entry : fs::recursive_directory_iterator(folder))
    if (entry.path().extension() == ".tmp") return true;
  return false;
}

TEST(E2eUpdate, GroupsSwitchedOnAndOffEndInASuccess) {
  FakeTools tools;
  tools.add("pgrep", {1});  // Kontakt is not running
  tools.add(OPENER_TOOL, {0});
  Gate samples_gate;
  ProgramSandbox sandbox;
  Gate::OpenAtEnd open_at_end{samples_gate};
  sandbox.write_state("en", {group_at(1), group_at(12)});
  write_file(sandbox.library() / "Varenta Pro.nki", "instrument");
  fs::create_directories(sandbox.pictures());
  write_file(sandbox.pictures() / picture_at(13), "old picture");
  sandbox.host.before_serving([&](const std::string& path) {
    if (path != sandbox::path_of(PLACEHOLDER_PICTURE_URL)) samples_gate.wait();
  });
  sandbox.start();

  // Group 13 switched on, group 12 off.
  sandbox.input().double_click_row(kMainTree, group_at(13));
  ASSERT_TRUE(sandbox.wait_for({kMainTree, "set", group_at(13), "cache"}, "☑"));
  sandbox.input().double_click_row(kMainTree, group_at(12));
  ASSERT_TRUE(sandbox.wait_for({kMainTree, "set", group_at(12), "cache"}, "☐"));
  EXPECT_EQ(row(sandbox, 13), (std::vector<std::string>{"☑", "✓"}));
  EXPECT_EQ(row(sandbox, 12), (std::vector<std::string>{"☐", ""}));
  ASSERT_TRUE(sandbox.wait_for({"winfo", "ismapped", kUpdateButton}, "1"));

  sandbox.input().click(kUpdateButton);
  ASSERT_TRUE(sandbox.wait_for({"winfo", "viewable", kProgressWindow}, "1"));
  // The pictures come first and post nothing; the first sample file waits.
  EXPECT_EQ(sandbox.send({"wm", "title", kProgressWindow}), "Updating");
  EXPECT_EQ(sandbox.send({".progress.status", "cget", "-text"}), "Preparing...");
  EXPECT_EQ(sandbox.send({".progress.percent", "cget", "-text"}), "0%");
  // The progress window keeps the main window from taking clicks.
  sandbox.input().click(kMarkAllButton);
  sandbox.send({"update"});
  EXPECT_EQ(row(sandbox, 14), (std::vector<std::string>{"☐", ""}));
  samples_gate.open();

  const auto box = sandbox.wait_for_box();
  ASSERT_TRUE(box);
  EXPECT_EQ(box->title, "Completed");
  EXPECT_EQ(box->message, "Pianos updated successfully.");
  EXPECT_EQ(sandbox.send({"winfo", "exists", kProgressWindow}), "0");
  sandbox.answer_box("ok");
  EXPECT_FALSE(sandbox.shown(kUpdateButton));
  EXPECT_EQ(row(sandbox, 13), (std::vector<std::string>{"☑", "✓"}));
  EXPECT_EQ(row(sandbox, 12), (std::vector<std::string>{"☐", ""}));

  // The library is opened again a second after the success.
  auto openings = [&] {
    std::vector<std::vector<std::string>> calls;
    for (const auto& argv : tools.argvs())
      if (argv.at(0) == OPENER_TOOL) calls.push_back(argv);
    return calls;
  };
  ASSERT_TRUE(sandbox.tk.pump_until([&] { return !openings().empty(); }, 5s));
  EXPECT_EQ(openings().front(),
            (std::vector<std::string>{OPENER_TOOL, (sandbox.library() / "Varenta Pro.nki").string()}));

  // The full files of the group switched on, the "off" variants of the one
  // switched off under the full files' names; the pictures swapped.
  for (const PianoFile& file : files_at(13))
    EXPECT_EQ(read_file(sandbox.samples() / file.name), sandbox.host.bytes_of(file.url_on)) << file.name;
  for (const PianoFile& file : files_at(12))
    EXPECT_EQ(read_file(sandbox.samples() / file.name), sandbox.host.bytes_of(file.url_off)) << file.name;
  for (const PianoFile& file : files_at(1)) EXPECT_FALSE(fs::exists(sandbox.samples() / file.name)) << file.name;
  EXPECT_FALSE(fs::exists(sandbox.pictures() / picture_at(13)));
  EXPECT_EQ(read_file(sandbox.pictures() / picture_at(12)), sandbox::placeholder_png());
  EXPECT_FALSE(has_temporary_files(sandbox.library()));

  // The state file records every group, in catalogue order.
  const StateDocument state = sandbox.state();
  std::vector<std::pair<std::string, bool>> pianos;
  for (const auto& [name, installed] : state["pianos"].items()) pianos.emplace_back(name, installed.get<bool>());
  std::vector<std::pair<std::string, bool>> expected;
  for (size_t n = 1; n <= PIANO_GROUPS.size(); ++n) expected.emplace_back(group_at(n), n == 1 || n == 13);
  EXPECT_EQ(pianos, expected);
  EXPECT_EQ(state["install_path"], sandbox.install().string());
  EXPECT_EQ(state["language"], "en");
  EXPECT_EQ(state["reopen_varenta_after_update"], true);

  EXPECT_EQ(sandbox.close_main_window(), 0);
  // Nothing went wrong on the way; the opener shares the program's output.
  EXPECT_EQ(sandbox.run().stderr_text(), "fake xdg-open on standard error\n");
}

TEST(E2eUpdate, AFileTheHostCannotFindStopsTheRunAndLeavesTheStateFile) {
  FakeTools tools;
  tools.add("pgrep", {1});
  tools.add(OPENER_TOOL, {0});
  ProgramSandbox sandbox;
  sandbox.write_state("pt", {});
  fs::create_directories(sandbox.pictures());
  write_file(sandbox.pictures() / picture_at(3), "old picture");
  const std::string state_before = read_file(sandbox.state_file());
  const std::vector<PianoFile>& files = files_at(3);
  sandbox.host.answer_status(files[1].url_on, 404);
  sandbox.start();

  sandbox.input().double_click_row(kMainTree, group_at(3));
  ASSERT_TRUE(sandbox.wait_for({"winfo", "ismapped", kUpdateButton}, "1"));
  sandbox.input().click(kUpdateButton);

  const auto box = sandbox.wait_for_box();
  ASSERT_TRUE(box);
  EXPECT_EQ(box->title, "Erro");
  EXPECT_EQ(box->message, "Não foi possível atualizar os pianos.\n\n404 Client Error: Not Found for url: " +
                              encoded(files[1].url_on));
  EXPECT_EQ(sandbox.send({"winfo", "exists", kProgressWindow}), "0");
  sandbox.answer_box("ok");

  // The picture was dealt with and the first file is in place; the failed
  // file and those after it are not there, nor any temporary file.
  EXPECT_FALSE(fs::exists(sandbox.pictures() / picture_at(3)));
  EXPECT_EQ(read_file(sandbox.samples() / files[0].name), sandbox.host.bytes_of(files[0].url_on));
  for (size_t i = 1; i < files.size(); ++i) EXPECT_FALSE(fs::exists(sandbox.samples() / files[i].name)) << i;
  EXPECT_FALSE(has_temporary_files(sandbox.library()));
  EXPECT_EQ(read_file(sandbox.state_file()), state_before);
  // The change stays pending.
  EXPECT_TRUE(sandbox.shown(kUpdateButton));
  EXPECT_EQ(row(sandbox, 3), (std::vector<std::string>{"☑", "✓"}));
  sandbox.tk.pump(1200ms);
  for (const auto& argv : tools.argvs()) EXPECT_NE(argv.at(0), OPENER_TOOL);

  EXPECT_EQ(sandbox.close_main_window(), 0);
}

}  // namespace
}  // namespace mirelo::testing
