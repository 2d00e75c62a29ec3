// The application object's saved state, folders and state-file writes.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include "app/instrument_selector_app.h"
#include "tests/support/temp_dir.h"
#include "tests/support/tk_session.h"

namespace mirelo::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The catalogue is set up before main, so it is read at run time here.
const std::string& first_group() { return PIANO_GROUPS.begin()[0].first; }
// Indexing from begin() means the catalogue must hold at least two groups; these helpers give its
// first and second groups in catalogue order.
const std::string& second_group() { return PIANO_GROUPS.begin()[1].first; }

// An application object on a main window of its own.
struct TestApp {
  // Parses and normalises the text before the app is built, so tests may pass partial or wrongly
  // typed documents.
  TestApp(const std::string& json, const fs::path& state_file) {
    StateDocument document = parse_state_text(json);
    normalise_state(document);
    app = std::make_unique<InstrumentSelectorApp>(tk.interp(), std::move(document), state_file);
  }
  // Lets (*app)->member reach the application while app->tk still reaches the session and its
  // recorded boxes.
  InstrumentSelectorApp* operator->() { return app.get(); }
  // Declared before app, so members are destroyed in reverse order and the application goes before
  // the Tk session it was built on.
  TkSession tk;
  std::unique_ptr<InstrumentSelectorApp> app;
};

class AppState : public ::testing::Test {
 protected:
  std::unique_ptr<TestApp> make_app(const std::string& json, const fs::path& state_file) {
    return std::make_unique<TestApp>(json, state_file);
  }
  StateDocument on_disk(const fs::path& path) { return parse_state_text(read_file(path)); }

  // A fresh temporary folder for each test, so state files never leak from one test into another.
  TempDir dir;
};

TEST_F(AppState, PendingChangesFollowTheMarks) {
  auto app = make_app(R"({"pianos": {")" + second_group() + R"(": true}})", dir / "sys_cache.dat");
  EXPECT_FALSE((*app)->has_pending_changes());
  // A group outside the catalogue reads as not installed.
  EXPECT_TRUE((*app)->piano_state_from_dat(second_group()));
  EXPECT_FALSE((*app)->piano_state_from_dat("Not In The Catalogue"));
  (*app)->piano_vars.at(first_group()).set(true);
  EXPECT_TRUE((*app)->has_pending_changes());
  (*app)->piano_vars.at(first_group()).set(false);
  // Pending changes are the difference between the marks and the saved flags: undoing a mark
  // clears them, and unmarking a saved group creates one.
  EXPECT_FALSE((*app)->has_pending_changes());
  (*app)->piano_vars.at(second_group()).set(false);
  EXPECT_TRUE((*app)->has_pending_changes());
}

TEST_F(AppState, SaveStateWritesOneEntryPerGroupAndKeepsTheRest) {
  // The folders do not exist yet, so save_state has to create the whole chain before writing the
  // file.
  const fs::path path = dir / "nested" / "folder" / "sys_cache.dat";
  auto app = make_app(R"({"extra": [1, {"b": "ç"}], "pianos": {"Gone": true, ")" + first_group() +
                          R"(": true}, "language": "en", "install_path": "/x"})",
                      path);
  GroupFlags marks;
  for (const auto& [group, files] : PIANO_GROUPS) marks.insert_or_assign(group, group == second_group());
  (*app)->save_state(marks, false);

  StateDocument written = on_disk(path);
  // The file holds exactly the serialised in-memory document, so memory and disk agree after a
  // save.
  EXPECT_EQ(read_file(path), serialise_state((*app)->state_data));
  std::vector<std::string> keys;
  for (const auto& [key, value] : written.items()) keys.push_back(key);
  // Existing keys keep their order and the reopen flag, absent from the input, is appended last.
  EXPECT_EQ(keys, (std::vector<std::string>{"extra", "pianos", "language", "install_path",
                                            "reopen_varenta_after_update"}));
  std::vector<std::string> groups;
  for (const auto& [group, value] : written["pianos"].items()) {
    groups.push_back(group);
    EXPECT_EQ(value, group == second_group()) << group;
  }
  // The pianos object lists exactly the catalogue's groups in catalogue order, so the unknown
  // "Gone" entry is dropped and missing groups are added.
  EXPECT_EQ(groups, PIANO_GROUPS.keys());
  EXPECT_EQ(written["reopen_varenta_after_update"], false);
  EXPECT_EQ(written["extra"][1]["b"], "ç");
  EXPECT_TRUE(app->tk.boxes.empty());
}

TEST_F(AppState, AFailedSaveShowsThePortugueseSentenceAndTheRunGoesOn) {
  // A plain file where the state folder should be makes creating that folder fail.
  write_file(dir / "blocker", "a file where the state folder should be");
  auto app = make_app(R"({"language": "en"})", dir / "blocker" / "sys_cache.dat");
  GroupFlags marks;
  for (const auto& [group, files] : PIANO_GROUPS) marks.insert_or_assign(group, true);

  // From the worker thread: the box is posted and the worker waits for it.
  std::atomic<bool> returned{false};
  // Starts true so that the expectation fails if the box callback never runs at all.
  bool returned_while_box_open = true;
  // Runs while the box is shown: it pumps events for a while, then records whether save_state has
  // already returned; false shows that the worker waits for the box.
  app->tk.on_box = [&](const RecordedBox&) {
    app->tk.pump(50ms);
    returned_while_box_open = returned;
  };
  std::thread worker([&] {
    (*app)->save_state(marks, true);
    returned = true;
  });
  // The box is handled on this thread, so it has to pump events until the worker returns, with a
  // five-second limit.
  ASSERT_TRUE(app->tk.pump_until([&] { return returned.load(); }, 5s));
  worker.join();
  EXPECT_FALSE(returned_while_box_open);
  ASSERT_EQ(app->tk.boxes.size(), 1u);
  EXPECT_EQ(app->tk.boxes[0].icon, "error");
  EXPECT_EQ(app->tk.boxes[0].title, "Error");
  // rfind with position 0 only matches at the start, so this checks that the message begins with
  // the Portuguese sentence although the language is English.
  EXPECT_EQ(app->tk.boxes[0].message.rfind("Não foi possível salvar o estado.\n\n", 0), 0u)
      << app->tk.boxes[0].message;
  // Something must follow the sentence, so the message carries more than the fixed text.
  EXPECT_GT(app->tk.boxes[0].message.size(), std::string("Não foi possível salvar o estado.\n\n").size());
  // The folder could not be made: the document is as it was.
  EXPECT_TRUE((*app)->state_data["pianos"].empty());

  // The file cannot be written: the document holds the new values.
  fs::create_directories(dir / "state" / "sys_cache.dat");
  auto second = make_app(R"({"language": "es"})", dir / "state" / "sys_cache.dat");
  (*second)->save_state(marks, false);
  ASSERT_EQ(second->tk.boxes.size(), 1u);
  EXPECT_EQ(second->tk.boxes[0].title, "Error");
  // Unlike the failed folder case, the document already holds one entry per group when the write
  // fails.
  EXPECT_EQ((*second)->state_data["pianos"].size(), PIANO_GROUPS.size());
  EXPECT_EQ((*second)->state_data["reopen_varenta_after_update"], false);
}

TEST_F(AppState, SaveReopenPreferenceWritesTheFlagAndIgnoresFailures) {
  const fs::path path = dir / "sys_cache.dat";
  auto app = make_app(R"({"pianos": ["not", "an", "object"], "zzz": 1})", path);
  (*app)->reopen_varenta_after_update.set(false);
  (*app)->save_reopen_preference();
  // The non-object pianos value becomes an empty object, the unknown key stays, missing keys are
  // added with defaults, indentation is two spaces and there is no trailing newline.
  EXPECT_EQ(read_file(path),
            "{\n  \"pianos\": {},\n  \"zzz\": 1,\n  \"install_path\": \"\",\n  \"language\": \"pt\",\n"
            "  \"reopen_varenta_after_update\": false\n}");

  // A folder at the file's path makes this write fail.
  fs::create_directories(dir / "folder" / "sys_cache.dat");
  auto failing = make_app("{}", dir / "folder" / "sys_cache.dat");
  (*failing)->reopen_varenta_after_update.set(false);
  (*failing)->save_reopen_preference();
  // Here the failure is silent, yet the in-memory flag still holds the new value.
  EXPECT_TRUE(failing->tk.boxes.empty());
  EXPECT_EQ((*failing)->state_data["reopen_varenta_after_update"], false);
}

TEST_F(AppState, PicturesFolderIsMadeOnlyWhenAnInstallationIsRecorded) {
  auto none = make_app(R"({"install_path": ""})", dir / "sys_cache.dat");
  // With an empty install path neither folder exists and nothing is created.
  EXPECT_EQ((*none)->ensure_pictures_folder(), std::nullopt);
  EXPECT_EQ((*none)->get_samples_folder(), std::nullopt);

  const std::string install = (dir / "Library Root").string();
  auto app = make_app(R"({"install_path": ")" + install + R"("})", dir / "sys_cache.dat");
  EXPECT_EQ((*app)->get_samples_folder(), install + "/Varenta Pro/Samples");
  EXPECT_EQ((*app)->ensure_pictures_folder(), install + "/Varenta Pro/Resources/Pictures");
  EXPECT_TRUE(fs::is_directory(install + "/Varenta Pro/Resources/Pictures"));
  // A second call finds the folder already there and returns the same path.
  EXPECT_EQ((*app)->ensure_pictures_folder(), install + "/Varenta Pro/Resources/Pictures");

  fs::remove(install + "/Varenta Pro/Resources/Pictures");
  write_file(install + "/Varenta Pro/Resources/Pictures", "not a folder");
  // A file in the folder's place makes the call throw instead of returning its path.
  EXPECT_THROW((*app)->ensure_pictures_folder(), std::runtime_error);

  // An install path that is not a string makes both folder lookups throw.
  auto wrong = make_app(R"({"install_path": 5})", dir / "sys_cache.dat");
  EXPECT_THROW((*wrong)->get_samples_folder(), std::runtime_error);
  EXPECT_THROW((*wrong)->ensure_pictures_folder(), std::runtime_error);
}

}  // namespace
}  // namespace mirelo::testing
