// The application's transfers and placeholder pictures: the progress posts
// they make, and the disk after each kind of end. The program's own
// cacert.pem (beside the test program) trusts the local server.
#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "app/instrument_selector_app.h"
#include "tests/support/connect_proxy.h"
#include "tests/support/https_server.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_pki.h"
#include "tests/support/tk_session.h"
#include "update/http_client.h"
#include "update/temp_file.h"

namespace mirelo::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class FileTransfersTest : public ::testing::Test {
 protected:
  FileTransfersTest() {
    env.clear_proxies();
    app.open_progress_window();
    // Every progress post ends in set_progress_ui, which sets the status
    // text, then the bar's value, then the percent text: record the status
    // text and the value as each post shows them.
    const std::string recorder = tk.interp().make_command("record", [this](const std::vector<tk::Obj>& args) {
      const auto words = tk.interp().to_list(args.at(0));
      if (words.size() == 4 && words[1].str() == "configure" && words[2].str() == "-value") {
        shown.push_back(tk.cget(*app.progress_label, "-text") + " | " + words[3].str() + "%");
      }
      return tk::Obj();
    });
    tk.interp().call({"trace", "add", "execution", *app.progress_bar, "enter", recorder});
  }

  // Runs `work` on a worker thread, as the update run does, then lets the
  // window thread run what it posted. The error text, or "".
  std::string on_worker(const std::function<void()>& work) {
    std::string error;
    std::thread worker([&] {
      try {
        work();
      } catch (const std::exception& e) {
        error = e.what();
      }
    });
    worker.join();
    EXPECT_TRUE(tk.run_posted_calls());
    return error;
  }

  std::string samples() const { return (dir / "Varenta Pro/Samples").string(); }
  std::string pictures() const { return (dir / "Varenta Pro/Resources/Pictures").string(); }

  ScopedEnv env;
  TempDir dir;
  TkSession tk;
  HttpsServer server;
  InstrumentSelectorApp app{tk.interp(),
                            StateDocument{{"install_path", dir.path().string()}, {"language", "en"}},
                            dir / "sys_cache.dat"};
  std::vector<std::string> shown;  // "status | percent", one per post
};

TEST_F(FileTransfersTest, EachPieceAndTheRenamePostTheRunsPercent) {
  server.serve_bytes("/one", "a");
  server.serve_bytes("/twenty-nine", std::string(29, 'b'));
  server.serve_bytes("/twenty-eight", std::string(28, 'c'));
  server.serve_bytes("/fifteen", std::string(15, 'd'));
  server.serve_status("/empty", 200);
  struct File {
    std::string path;
    std::string status;
  };
  struct Run {
    std::int64_t total;
    std::vector<File> files;
    std::vector<std::string> shown;
    std::int64_t done;
  };
  const std::vector<Run> runs = {
      {3, {{"/one", "Downloading A"}, {"/one", "Downloading B"}},
       {"Downloading A | 33%", "Downloading A | 33%", "Downloading B | 66%", "Downloading B | 66%"}, 2},
      {100, {{"/twenty-nine", "Removing C"}, {"/twenty-eight", "Removing C"}},
       {"Removing C | 28%", "Removing C | 28%", "Removing C | 56%", "Removing C | 56%"}, 57},
      {0, {{"/fifteen", "Downloading D"}, {"/one", "Downloading D"}},
       {"Downloading D | 0%", "Downloading D | 100%", "Downloading D | 0%", "Downloading D | 100%"}, 16},
      // More bytes than the total foresaw: the posts go past 100, the window shows 100.
      {10, {{"/fifteen", "Downloading E"}}, {"Downloading E | 100%", "Downloading E | 100%"}, 15},
      // An empty body: the post after the rename alone.
      {0, {{"/empty", "Downloading F"}}, {"Downloading F | 100%"}, 0},
      {40, {{"/empty", "Downloading G"}}, {"Downloading G | 0%"}, 0},
  };
  for (const Run& run : runs) {
    shown.clear();
    DownloadedBytes state;
    const std::string error = on_worker([&] {
      int n = 0;
      for (const File& file : run.files) {
        app.download_file_with_progress(server.url(file.path), samples() + "/file" + std::to_string(++n) + ".nkx",
                                        file.status, run.total, state);
      }
    });
    EXPECT_EQ(error, "");
    EXPECT_EQ(shown, run.shown) << run.total;
    EXPECT_EQ(state.done, run.done);
  }
  EXPECT_EQ(tk.cget(*app.progress_label, "-text"), "Downloading G");
  EXPECT_EQ(tk.cget(*app.progress_percent_label, "-text"), "0%");
  EXPECT_EQ(read_file(samples() + "/file1.nkx"), "");
  EXPECT_EQ(fs::file_size(samples() + "/file2.nkx"), 1u);
  EXPECT_FALSE(fs::exists(samples() + "/file1.nkx.tmp"));
}

TEST_F(FileTransfersTest, ALargeFileIsStreamedPieceByPieceWithOnePostEach) {
  const std::string bytes(300 * 1000, 'x');
  server.serve_chunked("/large.nkx", bytes, 1000);  // small chunks: many pieces
  DownloadedBytes state{1000};                   // the run's earlier files
  const std::string dest = samples() + "/Large.nkx";
  EXPECT_EQ(on_worker([&] { app.download_file_with_progress(server.url("/large.nkx"), dest, "Big", 602000, state); }),
            "");
  EXPECT_EQ(state.done, 301000);
  EXPECT_EQ(read_file(dest), bytes);
  ASSERT_GE(shown.size(), bytes.size() / kHttpPieceSize + 2);
  // Never back to 0 within the run, never down, ending at 301000/602000.
  int previous = 0;
  for (const std::string& line : shown) {
    const int percent = std::stoi(line.substr(line.find("| ") + 2));
    EXPECT_GE(percent, previous);
    previous = percent;
  }
  EXPECT_EQ(shown.back(), "Big | 50%");
  EXPECT_EQ(shown[shown.size() - 2], "Big | 50%");
}

TEST_F(FileTransfersTest, FailuresPassToTheCallerAndLeaveTheDiskAsTheyFoundIt) {
  const std::string bytes(20000, 'p');
  server.serve_status("/missing.nkx", 404);
  server.serve_cut_short("/cut.nkx", bytes, 50000);
  server.serve_bytes("/good.nkx", "complete");
  const std::string dest = samples() + "/Grand.nkx";

  DownloadedBytes state;
  EXPECT_EQ(on_worker([&] { app.download_file_with_progress(server.url("/missing.nkx"), dest, "G", 100, state); }),
            "404 Client Error: Not Found for url: " + server.url("/missing.nkx"));
  EXPECT_FALSE(fs::exists(dir / "Varenta Pro"));
  EXPECT_TRUE(shown.empty());

  // A break in the body: the pieces received were counted and posted, the
  // partial temporary file stays, the destination is untouched.
  write_file(dest, "old");
  EXPECT_NE(on_worker([&] { app.download_file_with_progress(server.url("/cut.nkx"), dest, "G", 100000, state); }),
            "");
  EXPECT_EQ(state.done, 20000);
  EXPECT_FALSE(shown.empty());
  EXPECT_EQ(shown.back(), "G | 20%");
  EXPECT_EQ(read_file(temp_path_for(dest)), bytes);
  EXPECT_EQ(read_file(dest), "old");

  // The next transfer empties and rewrites the temporary file.
  EXPECT_EQ(on_worker([&] { app.download_file_with_progress(server.url("/good.nkx"), dest, "G", 100000, state); }),
            "");
  EXPECT_EQ(read_file(dest), "complete");
  EXPECT_FALSE(fs::exists(temp_path_for(dest)));

  // A server the program's cacert.pem does not trust.
  HttpsServer untrusted(ServerCertificate::untrusted);
  untrusted.serve_bytes("/f", "x");
  EXPECT_NE(on_worker([&] { app.download_simple_file(untrusted.url("/f"), pictures() + "/x.png"); }), "");
  EXPECT_FALSE(fs::exists(pictures()));
  EXPECT_TRUE(untrusted.requests().empty());
}

// The placeholder picture's address names the download host; a tunnelling
// proxy brings it to the local server.
class PlaceholderPictureTest : public FileTransfersTest {
 protected:
  PlaceholderPictureTest() : proxy(server.port()) {
    const std::string& url = PIANO_OFF_IMAGES.begin()->second.url;
    const size_t host_start = url.find("://") + 3;
    const size_t path_start = url.find('/', host_start);
    host = url.substr(host_start, path_start - host_start);
    server.serve_bytes(url.substr(path_start), picture);
    env.set("https_proxy", proxy.url());
  }

  void SetUp() override {
    const auto& names = test_server_names();
    if (std::find(names.begin(), names.end(), host) == names.end()) {
      GTEST_SKIP() << "the placeholder picture's host is set to " << host;
    }
  }

  std::string path_of(const std::string& group) const {
    return pictures() + "/" + PIANO_OFF_IMAGES.at(group).filename;
  }

  const std::string picture = "\x89PNG placeholder";
  ConnectProxy proxy;
  std::string host;
};

TEST_F(PlaceholderPictureTest, OffFetchesThePictureOnDeletesIt) {
  const std::string group = "Brunswick Studio Grand";
  // Off: fetched into a Pictures folder made for it.
  EXPECT_EQ(on_worker([&] { app.sync_off_image_for_group(group, "off"); }), "");
  EXPECT_EQ(read_file(path_of(group)), picture);
  EXPECT_EQ(proxy.connect_targets().size(), 1u);
  // Off again: fetched again, replacing the one there.
  write_file(path_of(group), "stale");
  EXPECT_EQ(on_worker([&] { app.sync_off_image_for_group(group, "off"); }), "");
  EXPECT_EQ(read_file(path_of(group)), picture);
  EXPECT_FALSE(fs::exists(temp_path_for(path_of(group))));
  // On: deleted; on again with nothing there: nothing happens.
  EXPECT_EQ(on_worker([&] { app.sync_off_image_for_group(group, "on"); }), "");
  EXPECT_FALSE(fs::exists(path_of(group)));
  EXPECT_EQ(on_worker([&] { app.sync_off_image_for_group(group, "on"); }), "");
  EXPECT_TRUE(fs::is_directory(pictures()));
  // No post for pictures.
  EXPECT_TRUE(shown.empty());
  EXPECT_EQ(proxy.connect_targets().size(), 2u);
}

TEST_F(PlaceholderPictureTest, WhatTheFolderAndTheGroupDecide) {
  // Another action, or "on" with nothing there, still makes the folder.
  EXPECT_EQ(on_worker([&] { app.sync_off_image_for_group("Castellan Imperial", "later"); }), "");
  EXPECT_TRUE(fs::is_directory(pictures()));
  EXPECT_FALSE(fs::exists(path_of("Castellan Imperial")));

  // A group the table lacks: nothing, not even the folder.
  fs::remove_all(dir / "Varenta Pro");
  EXPECT_EQ(on_worker([&] { app.sync_off_image_for_group("No Such Group", "off"); }), "");
  EXPECT_FALSE(fs::exists(dir / "Varenta Pro"));

  // Something that is no file where the picture should be.
  fs::create_directories(path_of("Castellan Imperial") + "/inside");
  EXPECT_NE(on_worker([&] { app.sync_off_image_for_group("Castellan Imperial", "on"); }), "");
  EXPECT_TRUE(fs::is_directory(path_of("Castellan Imperial")));

  // A picture that cannot be fetched: the folder made for it stays.
  fs::remove_all(dir / "Varenta Pro");
  const std::string& url = PIANO_OFF_IMAGES.begin()->second.url;
  server.serve_status(url.substr(url.find('/', url.find("://") + 3)), 404);
  const std::string error = on_worker([&] { app.sync_off_image_for_group("Castellan Imperial", "off"); });
  EXPECT_EQ(error.substr(0, 16), "404 Client Error") << error;
  EXPECT_TRUE(fs::is_directory(pictures()));
  EXPECT_TRUE(fs::is_empty(pictures()));

  // No installation folder recorded: nothing for either action.
  TkSession other_tk;
  InstrumentSelectorApp no_install(other_tk.interp(), StateDocument{{"install_path", ""}}, dir / "sys_cache.dat");
  const size_t requests = server.requests().size();
  for (const char* action : {"off", "on"}) {
    EXPECT_NO_THROW(no_install.sync_off_image_for_group("Castellan Imperial", action));
  }
  EXPECT_EQ(server.requests().size(), requests);
}

}  // namespace
}  // namespace mirelo::testing
