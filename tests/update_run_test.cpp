// The whole road of an update, in a real Tk: marks changed in the table,
// the Update button pressed, the catalogue's own addresses fetched from a
// local HTTPS host through a proxy, and what the user and the disk see
// afterwards.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <filesystem>
#include <mutex>

#include "app/instrument_selector_app.h"
#include "catalogue/library_folders.h"
#include "catalogue/sizes.h"
#include "host/platform_tools.h"
#include "tests/support/app_harness.h"
#include "tests/support/catalogue_host.h"
#include "tests/support/fake_tools.h"
#include "tests/support/flush_log.h"
#include "tests/support/scoped_env.h"
#include "tests/support/program_run.h"
#include "tests/support/temp_dir.h"
#include "tests/support/update_road.h"

namespace mirelo::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

TEST_F(UpdateRoad, ThreeGroupsOnAndOneOff) {
  // Whole-size files for the four smallest groups, so the percents mean
  // something: 13, 14 and 17 switched on, 18 switched off.
  start({18}, 1);
  write_file(pictures() / picture_of(13), "old picture");
  write_file(pictures() / picture_of(14), "old picture");
  write_file(pictures() / picture_of(18), "stale picture");
  write_file(samples() / files_of(18)[0].name, "full file");

  // What the pictures folder holds when the first sample file is asked for.
  std::mutex seen_mutex;
  std::optional<std::vector<bool>> pictures_at_first_sample;
  host->before_serving([&](const std::string& path) {
    std::lock_guard lock(seen_mutex);
    if (path.find("/pictures/") != std::string::npos || pictures_at_first_sample) return;
    pictures_at_first_sample = std::vector<bool>{
        fs::exists(pictures() / picture_of(13)), fs::exists(pictures() / picture_of(14)),
        read_file(pictures() / picture_of(18)) == sandbox::placeholder_png()};
  });

  for (size_t n : {17, 13, 18, 14}) toggle(n);
  EXPECT_TRUE(update_button_shown());
  press_update();
  ASSERT_TRUE(progress_open());
  EXPECT_EQ(interp().call({"grab", "current"}).str(), kProgress);
  ASSERT_TRUE(wait_for_box("Completed")) << (box_times.empty() ? "" : box_times.back().box.message);

  // Pictures first, then every file of the four groups in catalogue order.
  ASSERT_TRUE(pictures_at_first_sample);
  EXPECT_EQ(*pictures_at_first_sample, (std::vector<bool>{false, false, true}));
  std::vector<std::string> expected_requests;
  for (size_t n : {13, 14, 17, 18}) {
    for (const PianoFile& file : files_of(n)) {
      const std::string& url = n == 18 ? file.url_off : file.url_on;
      expected_requests.push_back(sandbox::path_of(url));
      EXPECT_EQ(read_file(samples() / file.name), host->bytes_of(url)) << file.name;
    }
  }
  EXPECT_EQ(sample_requests(), expected_requests);
  for (const auto& entry : fs::recursive_directory_iterator(library())) {
    EXPECT_NE(entry.path().extension(), ".tmp") << entry.path();
  }

  // The progress: one post per piece and per file, in order, the status
  // naming each group, the percent of the run as a whole.
  EXPECT_GT(bar_values.size(), 2 * expected_requests.size());
  EXPECT_TRUE(std::is_sorted(bar_values.begin(), bar_values.end()));
  const std::int64_t total = mb_to_bytes(26 + 30 + 28 + 29);
  const std::int64_t received = mb_to_bytes(26 + 30 + 28) + 2 * 512 + 2 * 4096 + 512;
  EXPECT_EQ(bar_values.back(), static_cast<int>(static_cast<double>(received) / static_cast<double>(total) * 100));
  std::vector<std::string> statuses;
  for (const std::string& text : status_texts)
    if (statuses.empty() || statuses.back() != text) statuses.push_back(text);
  EXPECT_EQ(statuses, (std::vector<std::string>{"Downloading " + group(13), "Downloading " + group(14),
                                                "Downloading " + group(17), "Removing " + group(18)}));

  // The state file: one entry per catalogue group, the other keys kept.
  StateDocument written = parse_state_text(read_file(app().state_file));
  std::vector<std::string> groups;
  for (const auto& [name, installed] : written["pianos"].items()) {
    groups.push_back(name);
    EXPECT_EQ(installed, name == group(13) || name == group(14) || name == group(17)) << name;
  }
  EXPECT_EQ(groups, PIANO_GROUPS.keys());
  EXPECT_EQ(written["kept"]["nested"][1], "ç");

  // The user sees the success box over the main window alone, the table
  // rebuilt and no Update button.
  const SeenBox& done = box_times.back();
  EXPECT_EQ(done.box.message, "Pianos updated successfully.");
  EXPECT_FALSE(done.over_progress_window);
  EXPECT_FALSE(progress_open());
  EXPECT_FALSE(update_button_shown());
  EXPECT_TRUE(app().piano_state_from_dat(group(13)));
  EXPECT_FALSE(app().piano_state_from_dat(group(18)));

  // The library is opened again, 1000 ms after the run's last post.
  ASSERT_TRUE(harness->tk.pump_until([&] { return !openings().empty(); }, 5s));
  EXPECT_EQ(openings().front().argv, (std::vector<std::string>{OPENER_TOOL, (library() / "Varenta Pro.nki").string()}));
}

// What reaches the disk before the state file records the run: every
// file's content before its rename, in plan order, then every folder whose
// entries the run changed (the Samples and Pictures folders, and the
// folders holding those the run created), once every file is in place;
// then the state file's new content before its rename, and its folder.
TEST_F(UpdateRoad, FilesAndFoldersAreFlushedBeforeTheStateFileIsWritten) {
  start({18});
  fs::remove_all(library() / "Resources");  // the run creates Resources/Pictures
  std::map<std::string, std::string> new_bytes;  // sample file -> what the run brings
  for (size_t n : {13, 18}) {
    for (const PianoFile& file : files_of(n)) {
      write_file(samples() / file.name, "old " + file.name);
      new_bytes[(samples() / file.name).string()] = host->bytes_of(n == 18 ? file.url_off : file.url_on);
    }
  }
  const std::string state_file = app().state_file.string();
  // The state file's temporary file: its name ends in the process id and
  // a counter.
  const std::string state_temp =
      (app().state_file.parent_path() / ("." + app().state_file.filename().string() + ".tmp-")).string() + "*";
  const auto is_state_temp = [&](const std::string& path) {
    return path.compare(0, state_temp.size() - 1, state_temp, 0, state_temp.size() - 1) == 0;
  };
  const auto state_now = [&] { return read_file(state_file) == state_before ? " old state" : " new state"; };
  FlushLog log([&](FlushTarget target, const std::string& path) -> std::string {
    if (target == FlushTarget::file && is_state_temp(path)) return read_file(path) + state_now();
    if (target == FlushTarget::file) {
      const fs::path dest = path.substr(0, path.size() - 4);
      return std::to_string(fs::file_size(path)) + " " + (fs::exists(dest) ? read_file(dest) : "none");
    }
    size_t in_place = 0;
    for (const auto& [dest, bytes] : new_bytes) in_place += read_file(dest) == bytes;
    return std::to_string(in_place) + state_now();
  });
  toggle(13);
  toggle(18);
  press_update();
  ASSERT_TRUE(wait_for_box("Completed")) << (box_times.empty() ? "" : box_times.back().box.message);

  std::vector<std::string> expected_paths = {(pictures() / picture_of(18)).string() + ".tmp"};
  std::vector<std::string> expected_seen = {std::to_string(sandbox::placeholder_png().size()) + " none"};
  for (size_t n : {13, 18}) {
    for (const PianoFile& file : files_of(n)) {
      const std::string dest = (samples() / file.name).string();
      expected_paths.push_back(dest + ".tmp");
      expected_seen.push_back(std::to_string(new_bytes[dest].size()) + " old " + file.name);
    }
  }
  const std::string all_in_place = std::to_string(new_bytes.size()) + " old state";
  for (const fs::path& folder : {samples(), pictures(), library() / "Resources", library()}) {
    expected_paths.push_back(folder.string());
    expected_seen.push_back(all_in_place);
  }
  const std::string new_state = read_file(state_file);
  EXPECT_NE(new_state, state_before);
  expected_paths.push_back(state_temp);
  expected_seen.push_back(new_state + " old state");
  expected_paths.push_back(app().state_file.parent_path().string());
  expected_seen.push_back(std::to_string(new_bytes.size()) + " new state");
  std::vector<FlushTarget> expected_targets(expected_paths.size(), FlushTarget::folder);
  std::fill_n(expected_targets.begin(), 1 + new_bytes.size(), FlushTarget::file);
  expected_targets[expected_targets.size() - 2] = FlushTarget::file;

  std::vector<std::string> paths, seen;
  std::vector<FlushTarget> targets;
  for (const FlushLog::Flush& flush : log.flushes()) {
    paths.push_back(is_state_temp(flush.path) ? state_temp : flush.path);
    seen.push_back(flush.seen);
    targets.push_back(flush.target);
    EXPECT_TRUE(flush.descriptor_is_path) << flush.path;
  }
  EXPECT_EQ(paths, expected_paths);
  EXPECT_EQ(seen, expected_seen);
  EXPECT_EQ(targets, expected_targets);
}

// A flush that fails fails the run as a failed write does: its text in the
// failure box, every destination old or complete, the state file as it
// was. The next press, with the disk mended, does the whole plan again.
TEST_F(UpdateRoad, AFailedFlushFailsTheRunBeforeTheStateFile) {
  start({});
  const std::vector<PianoFile> files = {files_of(13)[0], files_of(13)[1]};
  for (const PianoFile& file : files) write_file(samples() / file.name, "old " + file.name);
  const std::string second_temp = (samples() / files[1].name).string() + ".tmp";
  FlushLog log;
  toggle(13);

  // The second file's flush.
  log.fail(second_temp, EIO);
  press_update();
  ASSERT_TRUE(wait_for_box("Error"));
  EXPECT_EQ(box_times.back().box.message,
            "Could not update the pianos.\n\ncannot write the file '" + second_temp + "': Input/output error");
  EXPECT_EQ(read_file(samples() / files[0].name), host->bytes_of(files[0].url_on));
  EXPECT_EQ(read_file(samples() / files[1].name), "old " + files[1].name);
  EXPECT_EQ(read_file(second_temp), host->bytes_of(files[1].url_on));
  EXPECT_EQ(read_file(app().state_file), state_before);
  EXPECT_TRUE(update_button_shown());

  // The Samples folder's flush, once every file is in place.
  log.fail(samples().string(), ENOSPC);
  box_times.clear();
  press_update();
  ASSERT_TRUE(wait_for_box("Error"));
  EXPECT_EQ(box_times.back().box.message, "Could not update the pianos.\n\ncannot write the folder '" +
                                              samples().string() + "': No space left on device");
  for (const PianoFile& file : files) EXPECT_EQ(read_file(samples() / file.name), host->bytes_of(file.url_on));
  EXPECT_EQ(read_file(app().state_file), state_before);
  EXPECT_TRUE(update_button_shown());

  log.fail("", 0);
  box_times.clear();
  press_update();
  ASSERT_TRUE(wait_for_box("Completed"));
  EXPECT_NE(read_file(app().state_file), state_before);
  EXPECT_FALSE(update_button_shown());
}

TEST_F(UpdateRoad, TheReopenComesASecondAfterTheSuccess) {
  start({});
  toggle(12);
  press_update();
  ASSERT_TRUE(wait_for_box("Completed"));
  // The success box opens right after the run's posts were made.
  const auto done_at = box_times.back().at.time_since_epoch();
  ASSERT_TRUE(harness->tk.pump_until([&] { return !openings().empty(); }, 5s));
  const auto delay = openings()[0].started - done_at;
  EXPECT_GT(delay, 900ms);
  EXPECT_LT(delay, 1900ms);
}

TEST_F(UpdateRoad, NothingIsReopenedWhenThePreferenceIsOff) {
  start({}, 65536, false);
  toggle(12);
  press_update();
  ASSERT_TRUE(wait_for_box("Completed"));
  harness->tk.pump(1500ms);
  EXPECT_TRUE(openings().empty());
}

TEST_F(UpdateRoad, AFailedFileStopsTheRunAndTheNextPressDoesItAllAgain) {
  start({});
  for (size_t n : {13, 14, 17}) {
    write_file(pictures() / picture_of(n), "old picture");
    for (const PianoFile& file : files_of(n)) write_file(samples() / file.name, "old " + file.name);
  }
  const PianoFile& third = files_of(14)[0];
  host->answer_status(third.url_on, 404);
  for (size_t n : {13, 14, 17}) toggle(n);
  press_update();
  ASSERT_TRUE(wait_for_box("Error"));

  const RecordedBox& failure = box_times.back().box;
  EXPECT_EQ(failure.icon, "error");
  EXPECT_EQ(failure.message, "Could not update the pianos.\n\n404 Client Error: Not Found for url: "
                             "https://downloads.mirelo.example/varenta-pro/" +
                                 std::string("Norvik%20Clav.nkx"));
  EXPECT_FALSE(box_times.back().over_progress_window);
  // The first two files are in place, the rest untouched; all pictures were dealt with.
  EXPECT_EQ(read_file(samples() / files_of(13)[0].name), host->bytes_of(files_of(13)[0].url_on));
  EXPECT_EQ(read_file(samples() / files_of(13)[1].name), host->bytes_of(files_of(13)[1].url_on));
  for (const PianoFile& file : {files_of(14)[0], files_of(14)[1], files_of(17)[0], files_of(17)[1]}) {
    EXPECT_EQ(read_file(samples() / file.name), "old " + file.name);
    EXPECT_FALSE(fs::exists(samples() / (file.name + ".tmp"))) << file.name;
  }
  for (size_t n : {13, 14, 17}) EXPECT_FALSE(fs::exists(pictures() / picture_of(n)));
  EXPECT_EQ(sample_requests().size(), 3u);
  EXPECT_EQ(read_file(app().state_file), state_before);
  EXPECT_FALSE(progress_open());
  EXPECT_TRUE(update_button_shown());

  // Once the host is mended, the next press does the whole plan again.
  host->serve_all();
  host->server.clear_requests();
  press_update();
  ASSERT_TRUE(wait_for_box("Completed"));
  EXPECT_EQ(sample_requests().size(), 6u);
  for (size_t n : {13, 14, 17})
    for (const PianoFile& file : files_of(n)) EXPECT_EQ(read_file(samples() / file.name), host->bytes_of(file.url_on));
  EXPECT_FALSE(update_button_shown());
}

TEST_F(UpdateRoad, NothingIsTouchedWithoutTheSamplesFolder) {
  start({2});
  fs::remove_all(samples());
  toggle(1);
  toggle(2);
  write_file(pictures() / picture_of(1), "picture");
  press_update();
  ASSERT_TRUE(wait_for_box("Error"));
  EXPECT_EQ(box_times.back().box.message,
            "Could not update the pianos.\n\nThe Varenta Pro Samples folder was not found.");
  EXPECT_TRUE(host->requested_paths().empty());
  EXPECT_TRUE(fs::exists(pictures() / picture_of(1)));
  EXPECT_FALSE(fs::exists(samples()));
  EXPECT_EQ(read_file(app().state_file), state_before);
  EXPECT_TRUE(update_button_shown());
}

TEST_F(UpdateRoad, TheCommandStopsBeforeARunWhenThereIsNothingToDo) {
  start({});
  // Nothing changed: the box titled "OK", no progress window, no transfer.
  press_update();
  ASSERT_EQ(box_times.size(), 1u);
  EXPECT_EQ(box_times[0].box.title, "OK");
  EXPECT_EQ(box_times[0].box.message, "No changes to update.");
  EXPECT_EQ(box_times[0].box.icon, "info");
  EXPECT_FALSE(progress_open());

  // No installation recorded: its error box comes first.
  app().state_data["install_path"] = "";
  toggle(3);
  press_update();
  ASSERT_EQ(box_times.size(), 2u);
  EXPECT_EQ(box_times[1].box.title, "Error");
  EXPECT_EQ(box_times[1].box.message, "The Varenta Pro installation was not found.");
  EXPECT_FALSE(progress_open());
  EXPECT_TRUE(host->requested_paths().empty());
  EXPECT_TRUE(tools.calls().empty());  // Kontakt was not even looked for
}

TEST_F(UpdateRoad, AStateFileThatCannotBeWrittenStillEndsInSuccess) {
  start({});
  fs::remove(app().state_file);
  fs::create_directories(app().state_file);  // a folder where the file was
  toggle(11);
  press_update();
  ASSERT_TRUE(wait_for_box("Completed"));
  ASSERT_EQ(box_times.size(), 2u);
  EXPECT_EQ(box_times[0].box.title, "Error");
  EXPECT_EQ(box_times[0].box.message.rfind("Não foi possível salvar o estado.\n\n", 0), 0u);
  EXPECT_TRUE(box_times[0].over_progress_window);
  EXPECT_FALSE(box_times[1].over_progress_window);
  EXPECT_FALSE(update_button_shown());
  EXPECT_TRUE(app().piano_state_from_dat(group(11)));
  EXPECT_EQ(read_file(samples() / files_of(11)[0].name), host->bytes_of(files_of(11)[0].url_on));
}

// Every picture and sample file of a run goes over one connection, one
// tunnel through the proxy; the next run opens one of its own.
TEST_F(UpdateRoad, AWholeRunGoesOverOneConnection) {
  start({1, 2, 3, 4, 5, 6});
  size_t files = 0;
  for (size_t n = 1; n <= PIANO_GROUPS.size(); ++n) {
    toggle(n);
    files += files_of(n).size();
  }
  press_update();
  ASSERT_TRUE(wait_for_box("Completed")) << (box_times.empty() ? "" : box_times.back().box.message);
  EXPECT_EQ(sample_requests().size(), files);
  EXPECT_EQ(host->requested_paths().size(), files + 6);  // and the pictures of groups 1 to 6
  EXPECT_EQ(host->proxy.connect_targets(), std::vector<std::string>{"downloads.mirelo.example:443"});

  box_times.clear();
  toggle(7);
  press_update();
  ASSERT_TRUE(wait_for_box("Completed"));
  EXPECT_EQ(host->proxy.connect_targets().size(), 2u);
}

// The host closes the connection after the second sample file: the third
// goes over a new one and the run ends as a success.
TEST_F(UpdateRoad, TheHostClosingItsConnectionBetweenTwoFilesDoesNotStopTheRun) {
  start({18});
  const std::string second = files_of(13)[1].url_on;
  host->server.route(sandbox::path_of(second),
                     [body = host->bytes_of(second)](const httplib::Request&, httplib::Response& response) {
                       response.set_header("Connection", "close");
                       response.set_content(body, "application/octet-stream");
                     });
  for (size_t n : {13, 14, 18}) toggle(n);
  press_update();
  ASSERT_TRUE(wait_for_box("Completed")) << (box_times.empty() ? "" : box_times.back().box.message);
  for (size_t n : {13, 14, 18}) {
    for (const PianoFile& file : files_of(n)) {
      EXPECT_EQ(read_file(samples() / file.name), host->bytes_of(n == 18 ? file.url_off : file.url_on)) << file.name;
    }
  }
  EXPECT_EQ(sample_requests().size(), 6u);
  EXPECT_EQ(host->proxy.connect_targets().size(), 2u);
  EXPECT_FALSE(update_button_shown());
}

}  // namespace
}  // namespace mirelo::testing

namespace mirelo::testing {
namespace {

// The real program: closing the main window during a transfer ends it at
// once, whatever the worker is doing: waiting for bytes that never come,
// or receiving a body and posting its progress piece by piece.
void close_during_transfer(bool trickling) {
  TempDir home, program_dir;
  ScopedEnv env;
  FakeTools tools;
  tools.add("pgrep", {1});
  CatalogueHost host;
  host.route_through_proxy(env);
  const PianoFile& first = files_of(12)[0];
  const std::string trickled(4 << 20, 't');  // about five seconds long
  if (trickling) {
    host.server.serve_trickle(sandbox::path_of(first.url_on), trickled, 8192, 10ms);
  } else {
    host.server.serve_stalled(sandbox::path_of(first.url_on), "some bytes", 1 << 20);
  }

  const fs::path install = home / "Install";
  fs::create_directories(install / "Varenta Pro" / "Samples");
  StateDocument document = state_with("en");
  document["install_path"] = install.string();
  write_file(home / "Library" / "Application Support" / "VarentaPro" / "sys_cache.dat", serialise_state(document));

  ProgramRun run(install_program_copy(program_dir.path()), {{"HOME", home.path().string()}});
  TkSession tk;
  ASSERT_TRUE(run.find_interp(tk, 10s));
  ASSERT_TRUE(run.wait_for(tk, {"winfo", "ismapped", kTree}, "1", 10s));
  // A double click on the group's row, then Update.
  run.send(tk, {kTree, "see", group(12)});
  run.send(tk, {"update"});
  std::vector<std::string> box = list_of(tk.interp(), tk.interp().call({"send", *run.find_interp(tk, 1s),
                                                                         tk::Obj::list({kTree, "bbox", group(12)})}));
  ASSERT_EQ(box.size(), 4u);
  const std::string x = std::to_string(std::stoi(box[0]) + 20), y = std::to_string(std::stoi(box[1]) + 5);
  for (int click = 0; click < 2; ++click) {
    for (const char* event : {"<ButtonPress-1>", "<ButtonRelease-1>"}) {
      run.send(tk, {"event", "generate", kTree, event, "-x", x, "-y", y, "-time", std::to_string(5000 + click)});
    }
  }
  ASSERT_TRUE(run.wait_for(tk, {"winfo", "ismapped", kUpdateButton}, "1", 10s));
  run.send_async(tk, {kUpdateButton, "invoke"});
  ASSERT_TRUE(run.wait_for(tk, {"winfo", "exists", kProgress}, "1", 10s));
  const fs::path partial = install / "Varenta Pro" / "Samples" / (first.name + ".tmp");
  ASSERT_TRUE(tk.pump_until([&] { return fs::exists(partial) && fs::file_size(partial) > 0; }, 10s));

  // The user closes the window.
  const auto closed_at = std::chrono::steady_clock::now();
  run.send_async(tk, {"destroy", "."});
  EXPECT_EQ(run.wait_exit(5s), 0);
  EXPECT_LT(std::chrono::steady_clock::now() - closed_at, 4s);
  const std::string left = read_file(partial);
  if (trickling) {
    EXPECT_LT(left.size(), trickled.size());
    EXPECT_EQ(left, trickled.substr(0, left.size()));
  } else {
    EXPECT_EQ(left, "some bytes");
  }
  EXPECT_FALSE(fs::exists(install / "Varenta Pro" / "Samples" / first.name));
}

TEST(UpdateRunProgram, ClosingTheMainWindowWhileTheWorkerWaitsEndsTheProgram) { close_during_transfer(false); }

TEST(UpdateRunProgram, ClosingTheMainWindowWhileTheWorkerPostsEndsTheProgram) { close_during_transfer(true); }

}  // namespace
}  // namespace mirelo::testing
