// The one owner of an open directory stream: it is closed when its owner
// goes, on every path out of a scope, exceptions included.
#pragma once

#include <dirent.h>

#include <cerrno>
#include <utility>

namespace mirelo {

class UniqueDir {
 public:
  UniqueDir() = default;
  // Takes `dir` over; nullptr (a failed opendir) owns nothing.
  explicit UniqueDir(DIR* dir) : dir_(dir) {}
  ~UniqueDir() { reset(); }
  UniqueDir(UniqueDir&& other) noexcept : dir_(std::exchange(other.dir_, nullptr)) {}
  UniqueDir& operator=(UniqueDir&& other) noexcept {
    if (this != &other) reset(std::exchange(other.dir_, nullptr));
    return *this;
  }
  UniqueDir(const UniqueDir&) = delete;
  UniqueDir& operator=(const UniqueDir&) = delete;

  DIR* get() const { return dir_; }
  explicit operator bool() const { return dir_ != nullptr; }

  // Closes the stream now (if any) and owns `dir` instead; errno is kept.
  void reset(DIR* dir = nullptr) {
    DIR* old = std::exchange(dir_, dir);
    if (old) {
      const int saved = errno;
      ::closedir(old);
      errno = saved;
    }
  }

 private:
  DIR* dir_ = nullptr;
};

}  // namespace mirelo
