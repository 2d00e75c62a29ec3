/*
 * Loops on write, dropping each written prefix, until nothing is left; only EINTR is retried, any
 * other error is returned.
 */
#include "sys/write_all.h"

#include <unistd.h>

#include <cerrno>

namespace mirelo {

int write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    bytes.remove_prefix(static_cast<size_t>(written));
  }
  return 0;
}

}  // namespace mirelo
