// Fake command-line tools for the tests of the host application control.
//
// The tools are shell scripts in a temporary folder that becomes the whole
// PATH while the object lives, so a tool that was not added is missing.
// Each call of a tool appends one record to a shared log: the time it
// started and its argument vector (argv[0] is the tool's name).
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/temp_dir.h"

namespace mirelo::testing {

struct ToolCall {
  std::chrono::nanoseconds started;  // wall clock, since the epoch
  std::vector<std::string> argv;
};

class FakeTools {
 public:
  FakeTools();
  ~FakeTools();
  FakeTools(const FakeTools&) = delete;
  FakeTools& operator=(const FakeTools&) = delete;

  // Adds the tool `name`. Its k-th call ends with statuses[k-1], and every
  // call after the last listed one with the last status. It writes a line on
  // its standard output and its standard error, then sleeps `sleep_seconds`
  // before it ends.
  void add(const std::string& name, std::vector<int> statuses = {0}, double sleep_seconds = 0);

  // The complete records so far, in the order of the calls.
  std::vector<ToolCall> calls() const;
  std::vector<std::vector<std::string>> argvs() const;
  // Waits until at least `count` records are complete.
  bool wait_for_calls(size_t count, std::chrono::milliseconds timeout) const;

  const std::filesystem::path& folder() const { return dir_.path(); }

 private:
  TempDir dir_;
  std::optional<std::string> old_path_;
};

// The argument vectors the program is expected to send while it checks for
// and closes Kontakt, written out here rather than taken from the program.
// On Linux both tools are told to leave out the program and its parents,
// which macOS's tools do by themselves.
#ifdef __linux__
inline const std::vector<std::string> kKontaktCheck = {"pgrep", "-A", "-f", "[Kk]ontakt"};
inline const std::vector<std::string> kKontaktForcedEnd = {"pkill", "-A", "-f", "[Kk]ontakt"};
#else
inline const std::vector<std::string> kKontaktCheck = {"pgrep", "-f", "[Kk]ontakt"};
inline const std::vector<std::string> kKontaktForcedEnd = {"pkill", "-f", "[Kk]ontakt"};
#endif

// The five quit requests, in the order they are sent.
inline std::vector<std::vector<std::string>> kontakt_quit_requests() {
  std::vector<std::vector<std::string>> requests;
  for (const char* name : {"Kontakt", "Kontakt 5", "Kontakt 6", "Kontakt 7", "Kontakt 8"}) {
    requests.push_back({"osascript", "-e", std::string("tell application \"") + name + "\" to quit"});
  }
  return requests;
}

}  // namespace mirelo::testing
