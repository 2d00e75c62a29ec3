// The flushes of the code under test, seen as they happen: installed for
// a test's scope, it records each flush with what the test wants to know
// of the disk at that moment (which the real flush then follows), and can
// make the flush of one path fail with an error.
#pragma once

#include <sys/stat.h>

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "sys/flush.h"

namespace mirelo::testing {

class FlushLog {
 public:
  struct Flush {
    FlushTarget target;
    std::string path;
    bool descriptor_is_path;  // the descriptor flushed is the file or folder at `path`
    std::string seen;         // what `look` said at that moment
  };

  // `look` runs at each flush, before it, on the flushing thread.
  explicit FlushLog(std::function<std::string(FlushTarget, const std::string&)> look = {}) : look_(std::move(look)) {
    current() = this;
    set_flush_observer(&observe);
  }
  ~FlushLog() {
    set_flush_observer(nullptr);
    current() = nullptr;
  }
  FlushLog(const FlushLog&) = delete;
  FlushLog& operator=(const FlushLog&) = delete;

  // The flush of `path` fails with `error` instead of flushing.
  void fail(const std::string& path, int error) {
    fail_where([path](const std::string& flushed) { return flushed == path; }, error);
  }
  // The flush of every path that `matches` fails with `error` instead.
  void fail_where(std::function<bool(const std::string& path)> matches, int error) {
    const std::lock_guard lock(mutex_);
    failing_ = std::move(matches);
    failing_error_ = error;
  }

  std::vector<Flush> flushes() {
    const std::lock_guard lock(mutex_);
    return flushes_;
  }

 private:
  static FlushLog*& current() {
    static FlushLog* log = nullptr;
    return log;
  }

  static int observe(FlushTarget target, const std::string& path, int fd) {
    FlushLog& log = *current();
    struct stat of_fd {};
    struct stat of_path {};
    const bool same = ::fstat(fd, &of_fd) == 0 && ::stat(path.c_str(), &of_path) == 0 &&
                      of_fd.st_dev == of_path.st_dev && of_fd.st_ino == of_path.st_ino;
    std::string seen = log.look_ ? log.look_(target, path) : std::string();
    const std::lock_guard lock(log.mutex_);
    log.flushes_.push_back({target, path, same, std::move(seen)});
    return log.failing_ && log.failing_(path) ? log.failing_error_ : 0;
  }

  std::function<std::string(FlushTarget, const std::string&)> look_;
  std::mutex mutex_;
  std::vector<Flush> flushes_;
  std::function<bool(const std::string&)> failing_;
  int failing_error_ = 0;
};

}  // namespace mirelo::testing
