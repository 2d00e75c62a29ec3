#include "sys/flush.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#include "sys/unique_fd.h"

namespace mirelo {

namespace {

std::atomic<FlushObserver> observer{nullptr};

int observe(FlushTarget target, const std::string& path, int fd) {
  const FlushObserver current = observer.load(std::memory_order_acquire);
  return current ? current(target, path, fd) : 0;
}

int flush_descriptor(int fd) {
#ifdef __linux__
  // The data and the size; the times of the file may follow later.
  const int result = ::fdatasync(fd);
#else
  const int result = ::fsync(fd);
#endif
  return result == 0 ? 0 : errno;
}

}  // namespace

void set_flush_observer(FlushObserver next) { observer.store(next, std::memory_order_release); }

int flush_file(int fd, const std::string& path) {
  if (const int error = observe(FlushTarget::file, path, fd)) return error;
  return flush_descriptor(fd);
}

int flush_folder(const std::string& folder) {
  UniqueFd fd;
  do {
    fd.reset(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  } while (!fd && errno == EINTR);
  if (!fd) return errno;
  if (const int error = observe(FlushTarget::folder, folder, fd.get())) return error;
  // A folder's entries are its data: fsync, not fdatasync, also on Linux.
  return ::fsync(fd.get()) == 0 ? 0 : errno;
}

}  // namespace mirelo
