#include "host/process.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <thread>

#include "sys/unique_fd.h"

extern char** environ;

namespace mirelo {

namespace {

std::runtime_error system_failure(const std::string& what, const std::string& tool, int error) {
  return std::runtime_error(what + " '" + tool + "': " + std::strerror(error));
}

// The spawn settings of one child, released at the end of the scope.
class SpawnSettings {
 public:
  SpawnSettings() {
    if (int error = posix_spawn_file_actions_init(&actions_); error != 0) {
      throw std::runtime_error(std::string("cannot prepare a child process: ") + std::strerror(error));
    }
    if (int error = posix_spawnattr_init(&attributes_); error != 0) {
      posix_spawn_file_actions_destroy(&actions_);
      throw std::runtime_error(std::string("cannot prepare a child process: ") + std::strerror(error));
    }
  }
  ~SpawnSettings() {
    posix_spawnattr_destroy(&attributes_);
    posix_spawn_file_actions_destroy(&actions_);
  }
  SpawnSettings(const SpawnSettings&) = delete;
  SpawnSettings& operator=(const SpawnSettings&) = delete;

  // Standard output and standard error go to `fd`.
  void send_output_to(int fd) {
    check(posix_spawn_file_actions_adddup2(&actions_, fd, STDOUT_FILENO));
    check(posix_spawn_file_actions_adddup2(&actions_, fd, STDERR_FILENO));
  }

  // The child keeps the standard descriptors that were not redirected and
  // none of the program's other descriptors, whether or not they were opened
  // with close-on-exec.
  void keep_only_standard_descriptors(bool keep_output) {
#if defined(__APPLE__)
    check(posix_spawnattr_setflags(&attributes_, POSIX_SPAWN_CLOEXEC_DEFAULT));
    check(posix_spawn_file_actions_addinherit_np(&actions_, STDIN_FILENO));
    if (keep_output) {
      check(posix_spawn_file_actions_addinherit_np(&actions_, STDOUT_FILENO));
      check(posix_spawn_file_actions_addinherit_np(&actions_, STDERR_FILENO));
    }
#elif defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 34))
    (void)keep_output;
    check(posix_spawn_file_actions_addclosefrom_np(&actions_, STDERR_FILENO + 1));
#else
    (void)keep_output;  // only descriptors opened with close-on-exec stay behind
#endif
  }

  // Starts the child; throws when it cannot be started.
  pid_t spawn(const std::vector<std::string>& argv) {
    if (argv.empty() || argv.front().empty()) throw std::runtime_error("no tool to start");
    std::vector<char*> c_argv;
    c_argv.reserve(argv.size() + 1);
    for (const std::string& arg : argv) c_argv.push_back(const_cast<char*>(arg.c_str()));
    c_argv.push_back(nullptr);
    pid_t pid = 0;
    int error = posix_spawnp(&pid, argv.front().c_str(), &actions_, &attributes_, c_argv.data(), environ);
    if (error != 0) throw system_failure("cannot start", argv.front(), error);
    return pid;
  }

 private:
  static void check(int error) {
    if (error != 0) throw std::runtime_error(std::string("cannot prepare a child process: ") + std::strerror(error));
  }

  posix_spawn_file_actions_t actions_;
  posix_spawnattr_t attributes_;
};

// A pipe whose two ends are closed on exec and at the end of the scope.
class Pipe {
 public:
  Pipe() {
    int fds[2];
#if defined(__linux__)
    if (::pipe2(fds, O_CLOEXEC) != 0) throw pipe_failure(errno);
#else
    if (::pipe(fds) != 0) throw pipe_failure(errno);
    ::fcntl(fds[0], F_SETFD, FD_CLOEXEC);
    ::fcntl(fds[1], F_SETFD, FD_CLOEXEC);
#endif
    read_end_.reset(fds[0]);
    write_end_.reset(fds[1]);
  }

  static std::runtime_error pipe_failure(int error) {
    return std::runtime_error(std::string("cannot make a pipe for the output of a child process: ") +
                              std::strerror(error));
  }

  int read_end() const { return read_end_.get(); }
  int write_end() const { return write_end_.get(); }
  void close_read_end() { read_end_.reset(); }
  void close_write_end() { write_end_.reset(); }

 private:
  UniqueFd read_end_;
  UniqueFd write_end_;
};

// Waits for `pid` to end; its status, or -1 with errno set.
int wait_for(pid_t pid, int& status) {
  int result;
  do {
    result = ::waitpid(pid, &status, 0);
  } while (result < 0 && errno == EINTR);
  return result < 0 ? -1 : 0;
}

}  // namespace

int run_and_wait(const std::vector<std::string>& argv) {
  Pipe output;
  SpawnSettings settings;
  settings.send_output_to(output.write_end());
  settings.keep_only_standard_descriptors(false);
  const pid_t pid = settings.spawn(argv);
  output.close_write_end();

  // Read to the end so that a talkative tool never blocks on a full pipe.
  int read_error = 0;
  char buffer[4096];
  for (;;) {
    ssize_t got = ::read(output.read_end(), buffer, sizeof buffer);
    if (got > 0) continue;
    if (got == 0) break;
    if (errno == EINTR) continue;
    read_error = errno;
    break;
  }
  output.close_read_end();

  int status = 0;
  if (wait_for(pid, status) != 0) throw system_failure("cannot wait for", argv.front(), errno);
  if (read_error != 0) throw system_failure("cannot read the output of", argv.front(), read_error);
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

void start_detached(const std::vector<std::string>& argv) {
  SpawnSettings settings;
  settings.keep_only_standard_descriptors(true);
  const pid_t pid = settings.spawn(argv);
  // The reaper blocks in waitpid on its own thread, never on the caller's.
  std::thread([pid] {
    int status = 0;
    wait_for(pid, status);
  }).detach();
}

}  // namespace mirelo
