/*
 * Forks a child to run part of a test, and provides calls the child can make on itself to lower
 * its privileges or cap file sizes.
 */
#include "tests/support/forked.h"

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace mirelo::testing {

int run_forked(const std::function<int()>& body) {
  pid_t child = ::fork();
  if (child < 0) return -1;
  if (child == 0) {
    int result = 255;
    try {
      result = body();
    } catch (...) {
      result = 254;
    }
    ::_exit(result);
  }
  int status = 0;
  // waitpid is retried after any failure, for example when a signal interrupts it.
  while (::waitpid(child, &status, 0) < 0) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool drop_root() {
  if (::geteuid() != 0) return true;
  // The group is changed first, because once the user id is no longer root the process may not
  // change its group.
  return ::setgid(65534) == 0 && ::setuid(65534) == 0;
}

void limit_file_size(long bytes) {
  ::signal(SIGXFSZ, SIG_IGN);
  struct rlimit limit{static_cast<rlim_t>(bytes), static_cast<rlim_t>(bytes)};
  ::setrlimit(RLIMIT_FSIZE, &limit);
}

}  // namespace mirelo::testing
