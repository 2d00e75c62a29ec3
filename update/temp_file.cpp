#include "update/temp_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>

namespace mirelo {

namespace {

[[noreturn]] void fail(const std::string& what, const std::string& path, int error) {
  throw std::runtime_error(what + " '" + path + "': " + std::strerror(error));
}

}  // namespace

std::string temp_path_for(const std::string& dest) { return dest + ".tmp"; }

TempFile::TempFile(const std::string& dest) : dest_(dest), temp_(temp_path_for(dest)) {
  do {
    fd_ = ::open(temp_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  } while (fd_ < 0 && errno == EINTR);
  if (fd_ < 0) fail("cannot open the file", temp_, errno);
}

TempFile::~TempFile() {
  if (fd_ >= 0) ::close(fd_);
}

void TempFile::write(std::string_view bytes) {
  if (fd_ < 0) throw std::runtime_error("cannot write the file '" + temp_ + "': it is closed");
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd_, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      fail("cannot write the file", temp_, errno);
    }
    bytes.remove_prefix(static_cast<size_t>(written));
  }
}

void TempFile::close_file() {
  const int fd = fd_;
  fd_ = -1;
  if (::close(fd) != 0 && errno != EINTR) fail("cannot write the file", temp_, errno);
}

void TempFile::commit() {
  if (fd_ < 0) throw std::runtime_error("cannot write the file '" + temp_ + "': it is closed");
  close_file();
  if (std::rename(temp_.c_str(), dest_.c_str()) != 0) {
    const int error = errno;
    throw std::runtime_error("cannot move '" + temp_ + "' to '" + dest_ + "': " + std::strerror(error));
  }
}

}  // namespace mirelo
