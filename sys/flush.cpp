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

// `attributes_too`: the file's attributes as well as its data; a folder's
// entries are its data, so a folder takes that too.
int flush_descriptor(int fd, bool attributes_too) {
#ifdef __linux__
  const int result = attributes_too ? ::fsync(fd) : ::fdatasync(fd);
#else
  // macOS: fsync hands the data to the drive, which may keep it in its
  // cache and write it out in any order; F_FULLFSYNC also has the drive
  // write its cache to the medium. F_BARRIERFSYNC, cheaper, only keeps the
  // order of the writes; it is not used, as each caller here counts on its
  // data being on the medium once the flush returns. File systems that
  // cannot do a full flush refuse it: fsync is then the most there is.
  (void)attributes_too;
  if (::fcntl(fd, F_FULLFSYNC) == 0) return 0;
  if (errno != ENOTSUP && errno != EINVAL && errno != ENOTTY) return errno;
  const int result = ::fsync(fd);
#endif
  return result == 0 ? 0 : errno;
}

}  // namespace

void set_flush_observer(FlushObserver next) { observer.store(next, std::memory_order_release); }

int flush_file(int fd, const std::string& path, FileAttributes attributes) {
  if (const int error = observe(FlushTarget::file, path, fd)) return error;
  return flush_descriptor(fd, attributes == FileAttributes::included);
}

int flush_folder(const std::string& folder) {
  UniqueFd fd;
  do {
    fd.reset(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  } while (!fd && errno == EINTR);
  if (!fd) return errno;
  if (const int error = observe(FlushTarget::folder, folder, fd.get())) return error;
  return flush_descriptor(fd.get(), true);
}

}  // namespace mirelo
