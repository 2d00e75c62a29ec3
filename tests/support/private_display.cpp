#include "tests/support/private_display.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <stdexcept>
#include <vector>

extern char** environ;

namespace mirelo::testing {

namespace {

const std::string& start_path() {
  static const std::string path = [] {
    const char* value = std::getenv("PATH");
    return std::string(value ? value : "/usr/local/bin:/usr/bin:/bin");
  }();
  return path;
}
// Taken before any test runs.
[[maybe_unused]] const std::string& start_path_taken = start_path();

void put_field(std::string& out, const std::string& bytes) {
  out.push_back(static_cast<char>(bytes.size() >> 8));
  out.push_back(static_cast<char>(bytes.size() & 0xFF));
  out += bytes;
}

// An authority file with one MIT-MAGIC-COOKIE-1 entry for every display
// (family FamilyWild, no address, no display number): the server accepts
// the cookie whatever number it takes, and clients find it for any display.
std::string authority_file_bytes() {
  std::random_device random;
  std::string cookie;
  for (int i = 0; i < 16; ++i) cookie.push_back(static_cast<char>(random() & 0xFF));
  std::string bytes("\xFF\xFF", 2);
  put_field(bytes, "");
  put_field(bytes, "");
  put_field(bytes, "MIT-MAGIC-COOKIE-1");
  put_field(bytes, cookie);
  return bytes;
}

}  // namespace

std::string program_on_start_path(const std::string& program) {
  const std::string& path = start_path();
  for (size_t start = 0; start <= path.size();) {
    size_t end = path.find(':', start);
    if (end == std::string::npos) end = path.size();
    const std::filesystem::path candidate = std::filesystem::path(path.substr(start, end - start)) / program;
    if (end > start && ::access(candidate.c_str(), X_OK) == 0) return candidate.string();
    start = end + 1;
  }
  return program;
}

PrivateDisplay::PrivateDisplay(int width, int height) {
  const std::string authority = (dir_ / "Xauthority").string();
  write_file(authority, authority_file_bytes());

  int ready[2];
  if (::pipe(ready) != 0) throw std::runtime_error("private display: no pipe");
  const std::string server = program_on_start_path("Xvfb");
  const std::string screen = std::to_string(width) + "x" + std::to_string(height) + "x24";
  std::vector<std::string> words = {server, "-displayfd", std::to_string(ready[1]), "-auth", authority,
                                    "-nolisten", "tcp", "-screen", "0", screen};
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  const std::string log = (dir_ / "Xvfb.log").string();
  // Forked by hand rather than spawned, so that the server is told to end
  // when this test program ends, however it ends (a crash, CTest's time-out).
  const pid_t parent = ::getpid();
  pid_ = ::fork();
  if (pid_ < 0) {
    ::close(ready[0]);
    ::close(ready[1]);
    throw std::runtime_error("private display: cannot start " + server);
  }
  if (pid_ == 0) {
    // Only async-signal-safe calls from here to exec.
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (::getppid() != parent) ::_exit(127);
    ::close(ready[0]);
    const int null = ::open("/dev/null", O_WRONLY);
    const int errors = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (null >= 0) ::dup2(null, 1);
    if (errors >= 0) ::dup2(errors, 2);
    ::execve(server.c_str(), argv.data(), environ);
    ::_exit(127);
  }
  ::close(ready[1]);

  // Xvfb writes its display number when it takes connections.
  std::string number;
  pollfd wait{ready[0], POLLIN, 0};
  while (number.empty() || number.back() != '\n') {
    if (::poll(&wait, 1, 20000) <= 0) break;
    char buffer[32];
    const ssize_t got = ::read(ready[0], buffer, sizeof buffer);
    if (got <= 0) break;
    number.append(buffer, static_cast<size_t>(got));
  }
  ::close(ready[0]);
  if (number.empty() || number.back() != '\n') {
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
    std::string why;
    try {
      why = read_file(log);
    } catch (...) {
    }
    throw std::runtime_error("private display: Xvfb did not start: " + why);
  }
  number.pop_back();
  name_ = ":" + number;
  env_.set("DISPLAY", name_);
  env_.set("XAUTHORITY", authority);
}

const std::string& use_private_display() {
  static const PrivateDisplay display;
  return display.name();
}

PrivateDisplay::~PrivateDisplay() {
  if (pid_ > 0) {
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
  }
}

}  // namespace mirelo::testing
