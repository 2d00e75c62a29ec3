// Child processes started from an argument vector.
#include "host/process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "tests/support/temp_dir.h"

namespace mirelo::testing {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Splits a file's text at newlines. A last line without a newline still counts, and an empty file
// gives no lines.
std::vector<std::string> lines_of(const fs::path& path) {
  std::vector<std::string> lines;
  std::istringstream in(read_file(path));
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Polls every 10 ms until the path exists. It returns false once the timeout passes without it, so
// a child that never writes the file fails the test instead of hanging it.
bool wait_for_file(const fs::path& path, std::chrono::milliseconds timeout) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  while (!fs::exists(path)) {
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

// Children of this process, and which of them are zombies, from /proc.
struct Children {
  int all = 0;
  int zombies = 0;
};
Children children_of_this_process() {
  Children found;
  const std::string self = std::to_string(::getpid());
  std::error_code error;
  // The error_code form keeps a failing /proc listing from throwing; the counts then stay zero.
  for (const auto& entry : fs::directory_iterator("/proc", error)) {
    std::ifstream stat(entry.path() / "stat");
    std::string text;
    // Entries that are not processes, and processes that exited during the listing, have no
    // readable stat and are skipped.
    if (!stat || !std::getline(stat, text)) continue;
    // pid (comm) state ppid ...; comm may hold blanks and parentheses.
    const size_t close = text.rfind(')');
    if (close == std::string::npos) continue;
    // The text after the last ')' starts with the state letter, then the parent pid. For example,
    // " Z 1234 ..." gives state Z and ppid 1234.
    std::istringstream rest(text.substr(close + 1));
    std::string state, ppid;
    rest >> state >> ppid;
    // Only direct children count; a grandchild has another parent pid.
    if (ppid != self) continue;
    ++found.all;
    if (state == "Z") ++found.zombies;
  }
  return found;
}

TEST(Process, GivesTheExitStatusAndThrowsTheOutputAway) {
  struct Case {
    const char* script;
    int status;
  };
  // Each script runs after two lines of noise, so even an immediate exit must leave both streams
  // empty. A shell ended by SIGTERM is expected as 128 + 15 = 143.
  const Case cases[] = {
      {"exit 0", 0},
      {"echo out; echo err >&2; exit 7", 7},
      // More than a pipe holds: the output must be drained while it runs.
      {"head -c 3000000 /dev/zero; head -c 3000000 /dev/zero >&2; exit 3", 3},
      {"kill -TERM $$", 128 + 15},
  };
  for (const Case& c : cases) {
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    // The captures wrap the call, so anything the child wrote to the test's own stdout or stderr
    // would show up in out or err.
    const int status = run_and_wait({"sh", "-c", std::string("echo noise; echo noise >&2; ") + c.script});
    const std::string out = ::testing::internal::GetCapturedStdout();
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(status, c.status) << c.script;
    EXPECT_EQ(out, "") << c.script;
    EXPECT_EQ(err, "") << c.script;
  }
}

TEST(Process, ArgumentsReachTheToolUnchanged) {
  TempDir dir;
  const fs::path out = dir / "args";
  // Each argument holds something a shell would split, expand, glob or run. The empty one checks
  // that an empty word survives.
  const std::vector<std::string> args = {"a b", "$HOME", "'q' \"r\"", "*", "; touch x", ""};
  // The script prints each positional parameter on its own line into $0, the output path, so the
  // file holds the words exactly as received.
  std::vector<std::string> argv = {"sh", "-c", "printf '%s\\n' \"$@\" > \"$0\"", out.string()};
  argv.insert(argv.end(), args.begin(), args.end());
  ASSERT_EQ(run_and_wait(argv), 0);
  EXPECT_EQ(lines_of(out), args);
  // An x file appears only if "; touch x" ran as a command, so neither the temp dir nor the
  // working directory may have one.
  EXPECT_FALSE(fs::exists(dir / "x"));
  EXPECT_FALSE(fs::exists("x"));
}

TEST(Process, TheChildKeepsStandardInputAndNothingElse) {
  TempDir dir;
  // Standard input becomes a pipe holding one line for the test's duration.
  int feed[2];
  ASSERT_EQ(::pipe(feed), 0);
  ASSERT_EQ(::write(feed[1], "hello\n", 6), 6);
  ::close(feed[1]);
  // The test's own stdin is saved here and restored after run_and_wait, since dup2 replaces it for
  // the whole test process.
  const int saved_stdin = ::dup(STDIN_FILENO);
  ::dup2(feed[0], STDIN_FILENO);
  ::close(feed[0]);
  // A descriptor opened without close-on-exec must not reach the child.
  const int stray = ::open("/dev/null", O_RDONLY);
  // Being 3 or more puts stray above the standard streams, so if it leaked it would appear in the
  // child's list.
  ASSERT_GE(stray, 3);

  const fs::path waited = dir / "waited";
  // The shell lists its descriptors before it opens any of its own; the
  // listing itself holds the lowest free one, so 3 is expected too.
  const std::string list_descriptors = "set -- /proc/$$/fd/*; for fd; do echo \"${fd##*/}\"; done";
  // The read must get "hello" from the inherited stdin before the listing runs. A failed read or
  // compare makes the status non-zero and leaves the file unwritten.
  const int status = run_and_wait(
      {"sh", "-c", "read line && [ \"$line\" = hello ] && " + list_descriptors + " > \"$0\"", waited.string()});

  ::dup2(saved_stdin, STDIN_FILENO);
  ::close(saved_stdin);
  EXPECT_EQ(status, 0);
  // Any number beyond these would be a descriptor inherited from the test, such as stray.
  EXPECT_EQ(lines_of(waited), (std::vector<std::string>{"0", "1", "2", "3"}));

  const fs::path detached = dir / "detached";
  // The detached child writes a .tmp name and renames it, so wait_for_file sees the file only once
  // the whole listing is in it.
  start_detached({"sh", "-c", list_descriptors + " > \"$0.tmp\" && mv \"$0.tmp\" \"$0\"", detached.string()});
  ASSERT_TRUE(wait_for_file(detached, 10s));
  EXPECT_EQ(lines_of(detached), (std::vector<std::string>{"0", "1", "2", "3"}));
  ::close(stray);
}

TEST(Process, AToolThatCannotStartIsAnOrdinaryError) {
  // The unary plus turns each captureless lambda into a plain function pointer, so both have one
  // type for the initializer list.
  for (auto start : {+[](const std::vector<std::string>& argv) { run_and_wait(argv); },
                     +[](const std::vector<std::string>& argv) { start_detached(argv); }}) {
    try {
      // The error message must name the tool that could not start.
      start({"mirelo-no-such-tool", "x"});
      ADD_FAILURE() << "no error";
    } catch (const std::runtime_error& e) {
      EXPECT_NE(std::string(e.what()).find("mirelo-no-such-tool"), std::string::npos) << e.what();
    }
    // An empty argument vector also throws instead of starting anything.
    EXPECT_THROW(start({}), std::runtime_error);
  }
  // Failed starts, waited or detached, must leave no child behind.
  EXPECT_EQ(children_of_this_process().all, 0);
}

TEST(Process, ADetachedToolDoesNotHoldTheCallerAndLeavesNoZombie) {
  TempDir dir;
  const fs::path go = dir / "go";
  const fs::path done = dir / "done";
  // The tool runs until the test lets it go, or for ten seconds at most.
  const auto before = std::chrono::steady_clock::now();
  // The loop ends when go appears or after 200 sleeps of 0.05 s, and then touches done.
  start_detached({"sh", "-c",
                  "i=0; while [ ! -e \"$0\" ] && [ $i -lt 200 ]; do sleep 0.05; i=$((i + 1)); done; touch \"$1\"",
                  go.string(), done.string()});
  // start_detached must return long before the child's loop could end on its own.
  EXPECT_LT(std::chrono::steady_clock::now() - before, 5s);
  EXPECT_FALSE(fs::exists(done));
  write_file(go, "");
  ASSERT_TRUE(wait_for_file(done, 10s));
  const auto end = std::chrono::steady_clock::now() + 10s;
  // Polls for up to 10 s until the finished child is gone. A zombie still counts in all, so the
  // loop also waits for it to be reaped.
  while (children_of_this_process().all > 0 && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(10ms);
  EXPECT_EQ(children_of_this_process().all, 0);
  EXPECT_EQ(children_of_this_process().zombies, 0);
}

}  // namespace
}  // namespace mirelo::testing
