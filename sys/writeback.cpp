#include "sys/writeback.h"

#include <fcntl.h>

#include <cerrno>

namespace mirelo {

#ifdef __linux__

namespace {

int sync_range(int fd, std::uint64_t from, std::uint64_t to, unsigned int flags) {
  while (::sync_file_range(fd, static_cast<off_t>(from), static_cast<off_t>(to - from), flags) != 0) {
    if (errno != EINTR) return errno;
  }
  return 0;
}

}  // namespace

int Writeback::wrote(std::uint64_t end) {
  const std::uint64_t whole = end - end % kWindow;
  std::unique_lock lock(mutex_);
  if (error_ != 0 || whole <= requested_) return error_;
  requested_ = whole;
  if (!thread_.joinable()) thread_ = std::thread([this] { run(); });
  changed_.notify_all();
  changed_.wait(lock, [&] { return error_ != 0 || requested_ - written_out_ <= kMostPending; });
  return error_;
}

int Writeback::finish() {
  {
    const std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  if (thread_.joinable()) thread_.join();
  const std::lock_guard lock(mutex_);
  return error_;
}

// Starts the writing-out of each new range as soon as it is handed over,
// then waits for the range before it: one range is on its way to the disk
// while the thread waits for the older one, and the writer's thread never
// waits for a full device queue.
void Writeback::run() {
  std::uint64_t started = 0;  // writing-out started up to here
  std::unique_lock lock(mutex_);
  while (true) {
    changed_.wait(lock, [&] { return stopping_ || requested_ > started; });
    if (stopping_) return;
    const std::uint64_t from = started, to = requested_;
    const std::uint64_t older = written_out_;
    lock.unlock();
    int error = sync_range(fd_, from, to, SYNC_FILE_RANGE_WRITE);
    if (error == 0 && older < from) {
      error = sync_range(fd_, older, from, SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE | SYNC_FILE_RANGE_WAIT_AFTER);
    }
    lock.lock();
    started = to;
    if (error != 0) {
      error_ = error;
    } else {
      written_out_ = from;
    }
    changed_.notify_all();
    if (error != 0) return;
  }
}

#else

int Writeback::wrote(std::uint64_t) { return 0; }

int Writeback::finish() { return 0; }

void Writeback::run() {}

#endif

}  // namespace mirelo
