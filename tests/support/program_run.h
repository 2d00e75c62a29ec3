// The real program, started as a user would start it, and driven through
// Tk's `send` from the test's own interpreter on the same display.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/temp_dir.h"
#include "tests/support/tk_session.h"

namespace mirelo::testing {

// Puts a copy of the built program into `folder` with its icon and, as its
// cacert.pem, the authority of the tests' HTTPS servers; returns the copy's
// path. (The program trusts the cacert.pem beside its own executable.)
std::filesystem::path install_program_copy(const std::filesystem::path& folder);

// A command that starts the program in its place: its words come before
// the program's path, and the first is looked up on PATH.
struct Launcher {
  std::vector<std::string> words;
  // The launcher gives the program a PID namespace of its own, where the
  // program is process 1 (`unshare --pid --fork`).
  bool own_pid_namespace = false;
};

class ProgramRun {
 public:
  // Starts `program` with the test's environment, changed by `environment`
  // (a value of std::nullopt removes the variable), through `launcher` when
  // it has words. pid() is then the launcher's.
  ProgramRun(const std::filesystem::path& program,
             const std::map<std::string, std::optional<std::string>>& environment, const Launcher& launcher = {});
  ~ProgramRun();  // kills the program if it still runs
  ProgramRun(const ProgramRun&) = delete;
  ProgramRun& operator=(const ProgramRun&) = delete;

  pid_t pid() const { return pid_; }
  // The exit status, or nothing when the program still runs after `timeout`.
  // -1 when it was ended by a signal.
  std::optional<int> wait_exit(std::chrono::milliseconds timeout);
  std::string stderr_text() const;

  // Waits until the program's Tk interpreter answers on the display and
  // returns its name for `send`.
  std::optional<std::string> find_interp(TkSession& tk, std::chrono::milliseconds timeout);
  // Runs one command in the program (words joined as a list, never parsed
  // as a script) and returns its result; throws tk::Error.
  std::string send(TkSession& tk, const std::vector<std::string>& words);
  // The same without waiting for the answer (for commands that end a modal
  // wait or the program).
  void send_async(TkSession& tk, const std::vector<std::string>& words);
  // Waits until `words` answers `expected` in the program.
  bool wait_for(TkSession& tk, const std::vector<std::string>& words, const std::string& expected,
                std::chrono::milliseconds timeout);

 private:
  TempDir dir_;
  pid_t pid_ = -1;
  // What the program answers to Tcl's `pid`.
  std::string own_pid_;
  std::optional<int> status_;
  std::string interp_;
};

}  // namespace mirelo::testing
