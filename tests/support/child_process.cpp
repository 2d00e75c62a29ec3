/*
 * Starts a program with posix_spawnp, its standard output and standard error written into one file
 * in a temporary folder. It then waits for the program and returns its exit status with that
 * file's contents. The environment is the current one, except that each variable named in
 * extra_environment is replaced by the given entry.
 */
#include "tests/support/child_process.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

#include "tests/support/temp_dir.h"

extern char** environ;

namespace mirelo::testing {

ProcessRun run_process(const std::vector<std::string>& argv, const std::vector<std::string>& extra_environment) {
  if (argv.empty()) throw std::invalid_argument("no program to run");
  TempDir dir;
  const std::string output = (dir / "output.txt").string();

  std::vector<std::string> environment;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string text(*entry);
    bool replaced = false;
    for (const std::string& extra : extra_environment) {
      // The name keeps its '=', so PATH=x replaces a PATH entry but not one named PATHS.
      const std::string name = extra.substr(0, extra.find('=') + 1);
      if (text.rfind(name, 0) == 0) replaced = true;
    }
    if (!replaced) environment.push_back(text);
  }
  environment.insert(environment.end(), extra_environment.begin(), extra_environment.end());
  std::vector<char*> envp;
  // These pointers point into environment and args, which stay alive until the spawn call returns.
  for (std::string& entry : environment) envp.push_back(entry.data());
  envp.push_back(nullptr);
  std::vector<std::string> args = argv;
  std::vector<char*> argp;
  for (std::string& arg : args) argp.push_back(arg.data());
  argp.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  // File actions run in order, so the output file is opened first and standard error then shares
  // its descriptor, putting both streams in one file.
  posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
  pid_t pid = 0;
  const int spawned = posix_spawnp(&pid, argp[0], &actions, nullptr, argp.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) throw std::runtime_error("cannot start " + argv[0]);

  int wait_status = 0;
  // waitpid is retried when a signal interrupts it.
  while (waitpid(pid, &wait_status, 0) < 0) {
    if (errno != EINTR) throw std::runtime_error("cannot wait for " + argv[0]);
  }
  ProcessRun run;
  // A child that ended by a signal reports -1.
  run.status = WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : -1;
  // Read only after the child has ended, so the file holds everything it wrote.
  run.output = read_file(output);
  return run;
}

}  // namespace mirelo::testing
