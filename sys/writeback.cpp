#include "sys/writeback.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#include "sys/flush.h"

namespace mirelo {

namespace {

std::atomic<WriteOutObserver> write_out_observer{nullptr};

}  // namespace

void set_write_out_observer(WriteOutObserver next) { write_out_observer.store(next, std::memory_order_release); }

#ifdef __linux__

namespace {

int sync_range(int fd, std::uint64_t from, std::uint64_t to, unsigned int flags) {
  if (const WriteOutObserver observer = write_out_observer.load(std::memory_order_acquire)) {
    if (const int error = observer(fd, from, to)) return error;
  }
  while (::sync_file_range(fd, static_cast<off_t>(from), static_cast<off_t>(to - from), flags) != 0) {
    if (errno != EINTR) return errno;
  }
  return 0;
}

// The errors by which the system says it does not take the hint at all,
// rather than that the file could not be written: no such call (some
// kernels and emulation layers), or not for this file or file system
// (EOPNOTSUPP is also ENOTSUP on Linux). The flushes then decide.
bool hint_refused(int error) { return error == ENOSYS || error == EINVAL || error == EOPNOTSUPP || error == ESPIPE; }

}  // namespace

int Writeback::wrote(std::uint64_t end) {
  const std::uint64_t whole = end - end % kWindow;
  // Most writes complete no window: they take no lock. Only this thread
  // changes requested_, so it may read it without one; an error of the
  // writeback thread is seen at the next window or by finish().
  if (whole <= requested_) return 0;
  std::unique_lock lock(mutex_);
  if (error_ != 0) return error_;
  requested_ = whole;
  if (!thread_.joinable()) thread_ = std::thread([this] { run(); });
  changed_.notify_all();
  changed_.wait(lock, [&] { return error_ != 0 || requested_ - flushed_ <= kMostPending; });
  return error_;
}

int Writeback::stop(bool finish_windows) {
  {
    const std::lock_guard lock(mutex_);
    stopping_ = true;
    finish_windows_ = finish_windows;
  }
  changed_.notify_all();
  if (thread_.joinable()) thread_.join();
  const std::lock_guard lock(mutex_);
  return error_;
}

// Starts the writing-out of each new range as soon as it is handed over,
// then flushes the file, all of it written so far. The flush is what costs:
// where the disk has a write cache (a virtual machine's disk is cached by
// its host), data written out is not on the disk until the cache is
// flushed, and a flush takes time in proportion to what it carries (about
// 1.2 ms per MiB on the machine this was measured on). Flushing window by
// window while the file arrives leaves only the last few MiB to the final
// flush.
void Writeback::run() {
  std::unique_lock lock(mutex_);
  while (true) {
    changed_.wait(lock, [&] { return stopping_ || requested_ > flushed_; });
    if (stopping_ && !(finish_windows_ && requested_ > flushed_)) return;
    const std::uint64_t from = flushed_, to = requested_;
    lock.unlock();
    int error = 0;
    if (hinting_) {
      error = sync_range(fd_, from, to, SYNC_FILE_RANGE_WRITE);
      if (hint_refused(error)) {
        hinting_ = false;
        error = 0;
      }
    }
    if (error == 0) error = flush_file(fd_, path_);
    lock.lock();
    if (error != 0) {
      error_ = error;
    } else {
      flushed_ = to;
    }
    changed_.notify_all();
    if (error != 0) return;
  }
}

#else

int Writeback::wrote(std::uint64_t) { return 0; }

int Writeback::stop(bool) { return 0; }

void Writeback::run() {}

#endif

}  // namespace mirelo
