/*
 * Starts the built program as a child process and drives it from the test's Tk interpreter through
 * `send`. ProgramRun merges the environment, spawns the process with stderr captured in its
 * temporary folder, and records what the program's Tcl `pid` should answer. find_interp must
 * succeed before send, send_async or wait_for, since they all address interp_. wait_exit records
 * the status once, and the destructor kills and reaps the process only while no status is known.
 */
#include "tests/support/program_run.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <stdexcept>

#include "tests/support/https_server.h"
#include <thread>

extern char** environ;

namespace mirelo::testing {

using namespace std::chrono_literals;

std::filesystem::path install_program_copy(const std::filesystem::path& folder) {
  namespace fs = std::filesystem;
  const fs::path built = MIRELO_BINARY;
  fs::create_directories(folder);
  fs::copy_file(built, folder / "mirelo", fs::copy_options::overwrite_existing);
  fs::copy_file(built.parent_path() / "mirelo_icon.png", folder / "mirelo_icon.png",
                fs::copy_options::overwrite_existing);
  fs::copy_file(HttpsServer::ca_file(), folder / "cacert.pem", fs::copy_options::overwrite_existing);
  return folder / "mirelo";
}

ProgramRun::ProgramRun(const std::filesystem::path& program,
                       const std::map<std::string, std::optional<std::string>>& environment,
                       const Launcher& launcher) {
  // Entries without '=' are dropped; the map keeps one value per name, so a later duplicate of a
  // name overwrites an earlier one.
  std::map<std::string, std::string> merged;
  for (char** entry = environ; *entry; ++entry) {
    std::string text(*entry);
    size_t eq = text.find('=');
    if (eq != std::string::npos) merged[text.substr(0, eq)] = text.substr(eq + 1);
  }
  // Overrides come after the inherited entries so they win; std::nullopt erases the name.
  for (const auto& [name, value] : environment) {
    if (value) merged[name] = *value;
    else merged.erase(name);
  }
  std::vector<std::string> env_text;
  for (const auto& [name, value] : merged) env_text.push_back(name + "=" + value);
  std::vector<char*> envp;
  // envp and argv point into env_text and words, which must not change until posix_spawnp has
  // returned.
  for (auto& text : env_text) envp.push_back(text.data());
  envp.push_back(nullptr);

  std::vector<std::string> words = launcher.words;
  words.push_back(program.string());
  std::vector<char*> argv;
  for (auto& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  const std::string err_path = (dir_ / "stderr").string();
  // Only stderr is redirected; stdout stays the test's.
  posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  // posix_spawnp searches PATH for argv[0] when it has no slash, so a launcher's first word need
  // not be a full path.
  int error = posix_spawnp(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (error != 0) throw std::runtime_error("cannot start " + words.front());
  // Inside its own PID namespace the program is process 1, so its Tcl `pid` answers "1", not the
  // launcher's PID.
  own_pid_ = launcher.own_pid_namespace ? "1" : std::to_string(pid_);
}

ProgramRun::~ProgramRun() {
  // A known status means waitpid already reaped the process; otherwise waiting after SIGKILL reaps
  // it here.
  if (!status_ && pid_ > 0) {
    ::kill(pid_, SIGKILL);
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }
}

std::optional<int> ProgramRun::wait_exit(std::chrono::milliseconds timeout) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  // Polls with WNOHANG every 10 ms; a 0 ms timeout checks exactly once, because `end` is already
  // past after the first try.
  while (!status_) {
    int status = 0;
    pid_t done = ::waitpid(pid_, &status, WNOHANG);
    if (done == pid_) {
      status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      break;
    }
    if (std::chrono::steady_clock::now() >= end) break;
    std::this_thread::sleep_for(10ms);
  }
  return status_;
}

std::string ProgramRun::stderr_text() const { return read_file(dir_ / "stderr"); }

std::optional<std::string> ProgramRun::find_interp(TkSession& tk, std::chrono::milliseconds timeout) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < end) {
    // Other Tk interpreters may share the display; Tk gives a second one named mirelo the name
    // "mirelo #2", so both forms are tried.
    for (const tk::Obj& name : tk.interp().to_list(tk.interp().call({"winfo", "interps"}))) {
      const std::string text = name.str();
      if (text != "mirelo" && text.rfind("mirelo #", 0) != 0) continue;
      try {
        // Matching the PID tells this run's program apart from any other interpreter with the same
        // name.
        if (tk.interp().call({"send", text, "pid"}).str() == own_pid_) {
          interp_ = text;
          return interp_;
        }
      } catch (const tk::Error&) {
        // Gone, or not answering yet.
      }
    }
    // Stops early once the program has exited, since it can no longer answer.
    if (wait_exit(0ms)) return std::nullopt;
    tk.pump(50ms);
  }
  return std::nullopt;
}

std::string ProgramRun::send(TkSession& tk, const std::vector<std::string>& words) {
  std::vector<tk::Obj> items(words.begin(), words.end());
  // The words go as one list object, so the program runs them as a single command without
  // substitution.
  return tk.interp().call({"send", interp_, tk::Obj::list(items)}).str();
}

void ProgramRun::send_async(TkSession& tk, const std::vector<std::string>& words) {
  std::vector<tk::Obj> items(words.begin(), words.end());
  tk.interp().call({"send", "-async", interp_, tk::Obj::list(items)});
  tk.interp().call({"update"});  // hands the request to the display now
}

bool ProgramRun::wait_for(TkSession& tk, const std::vector<std::string>& words, const std::string& expected,
                          std::chrono::milliseconds timeout) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    try {
      // An error counts as "not yet", like a different answer.
      if (send(tk, words) == expected) return true;
    } catch (const tk::Error&) {
    }
    if (std::chrono::steady_clock::now() >= end) return false;
    tk.pump(20ms);
  }
}

}  // namespace mirelo::testing
