/*
 * Tests how the state file is found and read, with HOME pointed at a fresh temporary folder for
 * each test and put back afterwards, so the state folder under it can be built or broken freely.
 * The tests check the two candidate paths and their order. They check that read_state takes the
 * first candidate that exists, and which broken links and paths count as absent and let the search
 * go on. They also check which contents make the first candidate unreadable and stop the search,
 * and that a failing existence test is thrown rather than read as absence.
 */
#include "catalogue/state_file.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include "sys/program_folder.h"
#include "tests/support/forked.h"
#include "tests/support/temp_dir.h"

namespace mirelo::testing {
namespace {

namespace fs = std::filesystem;
using Outcome = StateRead::Outcome;

class StateFile : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* home = std::getenv("HOME");
    // An unset HOME is saved as the empty string, so TearDown then sets HOME to empty rather than
    // unsetting it.
    saved_home_ = home ? home : "";
    ::setenv("HOME", home_.path().c_str(), 1);
  }
  void TearDown() override { ::setenv("HOME", saved_home_.c_str(), 1); }

  // The state folder the first test expects get_app_state_dir to return under the temporary home.
  fs::path state_dir() const { return home_ / "Library" / "Application Support" / "VarentaPro"; }

  TempDir home_;
  // Holds the second candidate in the read tests, so those tests write nothing into the real
  // program folder.
  TempDir beside_;
  std::string saved_home_;
};

TEST_F(StateFile, CandidatesAreTheStateFolderThenBesideTheProgram) {
  EXPECT_EQ(get_app_state_dir(), state_dir());
  EXPECT_EQ(get_app_state_file(), state_dir() / "sys_cache.dat");
  auto candidates = get_possible_state_files();
  ASSERT_EQ(candidates.size(), 2u);
  EXPECT_EQ(candidates[0], state_dir() / "sys_cache.dat");
  EXPECT_EQ(candidates[1], executable_folder() / "sys_cache.dat");
}

TEST_F(StateFile, TheFirstCandidateThatExistsIsRead) {
  const fs::path first = state_dir() / "sys_cache.dat";
  const fs::path second = beside_ / "sys_cache.dat";
  // Only the second candidate exists at first, so the read falls through to it; once the first is
  // written it wins, which shows that candidate order decides.
  write_file(second, R"({"language": "es"})");

  StateRead read = read_state({first, second});
  ASSERT_EQ(read.outcome, Outcome::loaded);
  EXPECT_EQ(read.path, second);
  EXPECT_EQ(read.document["language"], "es");

  write_file(first, R"({"language": "en"})");
  read = read_state({first, second});
  ASSERT_EQ(read.outcome, Outcome::loaded);
  EXPECT_EQ(read.path, first);
  EXPECT_EQ(read.document["language"], "en");
}

TEST_F(StateFile, WhatCountsAsAbsent) {
  const fs::path second = beside_ / "sys_cache.dat";
  write_file(second, "{}");
  fs::create_directories(state_dir());
  // A dangling link, a loop of links, a file where a folder should be.
  fs::create_symlink(home_ / "nowhere", state_dir() / "sys_cache.dat");
  fs::create_symlink(home_ / "loop_b", home_ / "loop_a");
  fs::create_symlink(home_ / "loop_a", home_ / "loop_b");
  write_file(home_ / "plain", "x");
  // None of these resolves to a file: the dangling link, one link of the loop, a path through a
  // plain file and a path under a missing folder. In each case the search goes on to the second
  // candidate.
  for (const fs::path& absent : {state_dir() / "sys_cache.dat", home_ / "loop_a", home_ / "plain" / "sys_cache.dat",
                                 home_ / "missing" / "sys_cache.dat"}) {
    StateRead read = read_state({absent, second});
    EXPECT_EQ(read.outcome, Outcome::loaded) << absent;
    EXPECT_EQ(read.path, second) << absent;
  }
  // With no candidate there at all the outcome is not_found, not unreadable.
  EXPECT_EQ(read_state({home_ / "missing"}).outcome, Outcome::not_found);
}

TEST_F(StateFile, AnUnreadableFirstCandidateStopsTheSearch) {
  const fs::path first = state_dir() / "sys_cache.dat";
  const fs::path second = beside_ / "sys_cache.dat";
  write_file(second, "{}");
  // Each case is a file that exists but is not an acceptable state document, so the search must
  // stop at it; the labels name what is wrong with the bytes.
  const struct {
    const char* what;
    std::string bytes;
  } cases[] = {
      {"empty", ""},
      {"cut off", "{\"pianos\": {"},
      {"byte-order mark", "\xEF\xBB\xBF{}"},
      {"not UTF-8", "{\"a\": \"\xE9\"}"},
      {"language array", "{\"language\": []}"},
      {"NUL after a number", std::string("123\0", 4)},
      {"padded with NUL bytes", std::string("{}\0\0\0\0", 6)},
      {"NUL then garbage", std::string("{}\0garbage", 10)},
  };
  for (const auto& c : cases) {
    write_file(first, c.bytes);
    StateRead read = read_state({first, second});
    EXPECT_EQ(read.outcome, Outcome::unreadable) << c.what;
    // The reported path stays the first candidate even though the second would load, so a broken
    // file is reported and not passed over.
    EXPECT_EQ(read.path, first) << c.what;
    EXPECT_FALSE(read.error.empty()) << c.what;
  }
  fs::remove(first);
  fs::create_directories(first);  // a folder named sys_cache.dat counts as there
  StateRead read = read_state({first, second});
  EXPECT_EQ(read.outcome, Outcome::unreadable);
  // A folder under the file's name gives an error whose text mentions a directory.
  EXPECT_NE(read.error.find("directory"), std::string::npos) << read.error;
}

TEST_F(StateFile, AFailingExistenceTestIsNotCaught) {
  // A name too long for the system is neither there nor absent.
  const fs::path too_long = home_ / std::string(5000, 'x') / "sys_cache.dat";
  // A 5000-character name makes the existence check itself fail, and that must come out as
  // std::system_error, not as not_found.
  EXPECT_THROW(read_state({too_long}), std::system_error);
  // Nor is a folder the user may not look into.
  fs::create_directories(state_dir());
  ::chmod(home_.path().c_str(), 0755);
  ::chmod(state_dir().c_str(), 0);
  // The check runs in a forked child that drops root first, since root is not held back by
  // permission bits. The child returns 2 when it cannot drop root, 0 when the expected error is
  // thrown and 1 when read_state returns normally.
  int result = run_forked([&] {
    if (!drop_root()) return 2;
    try {
      read_state({state_dir() / "sys_cache.dat"});
    } catch (const std::system_error&) {
      return 0;
    }
    return 1;
  });
  EXPECT_EQ(result, 0);
}

TEST(ResourcePath, JoinsTheProgramFolderWithoutTestingTheFile) {
  // resource_path only joins the name to the program folder, so a name with no file behind it
  // gives the same kind of joined path.
  EXPECT_EQ(resource_path("mirelo_icon.png"), (executable_folder() / "mirelo_icon.png").string());
  EXPECT_EQ(resource_path("no such file"), (executable_folder() / "no such file").string());
  EXPECT_TRUE(executable_folder().is_absolute());
}

}  // namespace
}  // namespace mirelo::testing
