// The one owner of an open file descriptor: it is closed when its owner
// goes, on every path out of a scope, exceptions included.
#pragma once

#include <unistd.h>

#include <cerrno>
#include <utility>

namespace mirelo {

class UniqueFd {
 public:
  UniqueFd() = default;
  // Takes `fd` over; a negative value (a failed open) owns nothing.
  explicit UniqueFd(int fd) : fd_(fd < 0 ? -1 : fd) {}
  ~UniqueFd() { reset(); }
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;

  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }

  // Hands the descriptor over to the caller, who closes it.
  int release() { return std::exchange(fd_, -1); }

  // Closes the descriptor now (if any) and owns `fd` instead. errno is
  // kept, so a caller may still report the failure that made it give up.
  void reset(int fd = -1) {
    const int old = std::exchange(fd_, fd < 0 ? -1 : fd);
    if (old >= 0) {
      const int saved = errno;
      ::close(old);
      errno = saved;
    }
  }

  // Closes the descriptor and returns what close() returned, for writers
  // whose last error may only show there. Owns nothing afterwards, also
  // after a failure (the descriptor is gone either way).
  int close() {
    const int old = std::exchange(fd_, -1);
    return old >= 0 ? ::close(old) : 0;
  }

 private:
  int fd_ = -1;
};

}  // namespace mirelo
