/*
 * Counts finished writes to one file by watching its folder with inotify and keeping only events
 * carrying the file's name. count drains every queued event without blocking and adds to a running
 * total. Writes are therefore noticed only when count is called, and the kernel queues their
 * events in between.
 */
#include "tests/support/write_counter.h"

#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace mirelo::testing {

WriteCounter::WriteCounter(const std::filesystem::path& file) : name_(file.filename().string()) {
  // The non-blocking descriptor makes read fail once the queue is empty, which ends the loop in
  // count.
  fd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (fd_ < 0) throw std::runtime_error(std::string("inotify: ") + std::strerror(errno));
  if (::inotify_add_watch(fd_, file.parent_path().c_str(), IN_MODIFY | IN_CLOSE_WRITE | IN_MOVED_TO) < 0) {
    ::close(fd_);
    throw std::runtime_error(std::string("inotify: ") + std::strerror(errno));
  }
}

WriteCounter::~WriteCounter() { ::close(fd_); }

int WriteCounter::count() {
  // The alignment lets the buffer be read as a series of inotify_event records.
  alignas(inotify_event) char buffer[64 * 1024];
  for (;;) {
    const ssize_t got = ::read(fd_, buffer, sizeof buffer);
    if (got <= 0) break;
    for (ssize_t at = 0; at < got;) {
      const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
      // Events with len 0 concern the watched folder itself and carry no name.
      if (event->len > 0 && name_ == event->name) {
        // A close after an open for writing that changed nothing is no write.
        if (event->mask & IN_MODIFY) modified_ = true;
        if ((event->mask & IN_CLOSE_WRITE) && modified_) ++count_;
        if (event->mask & IN_MOVED_TO) ++count_;
        // Either ending clears modified_. For example, modify then close gives 1, a close with no
        // modify gives 0, and a rename onto the file gives 1.
        if (event->mask & (IN_CLOSE_WRITE | IN_MOVED_TO)) modified_ = false;
      }
      // Each record is the fixed header plus len bytes of padded name.
      at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
    }
  }
  return count_;
}

}  // namespace mirelo::testing
