/*
 * Writes a file's new content to a sibling ".tmp" file. On commit it finishes the background
 * writeback, flushes, closes and renames the file over the destination. The constructor opens the
 * file, and each write appends bytes and reports the running total to the Writeback. Commit is the
 * one step that closes the file, so after it write and commit throw.
 */
#include "update/temp_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>

#include "sys/flush.h"
#include "sys/write_all.h"

namespace mirelo {

namespace {

[[noreturn]] void fail(const std::string& what, const std::string& path, int error) {
  throw std::runtime_error(what + " '" + path + "': " + std::strerror(error));
}

}  // namespace

// For example, "a/b.bin" becomes "a/b.bin.tmp".
std::string temp_path_for(const std::string& dest) { return dest + ".tmp"; }

TempFile::TempFile(const std::string& dest) : dest_(dest), temp_(temp_path_for(dest)) {
  do {
    // Open is retried only when a signal interrupted it; O_TRUNC empties a file left over from a
    // failed run.
    fd_.reset(::open(temp_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
  } while (!fd_ && errno == EINTR);
  if (!fd_) fail("cannot open the file", temp_, errno);
  writeback_ = std::make_unique<Writeback>(fd_.get(), temp_);
}

TempFile::~TempFile() { writeback_.reset(); }

void TempFile::write(std::string_view bytes) {
  if (!fd_) throw std::runtime_error("cannot write the file '" + temp_ + "': it is closed");
  if (const int error = write_all(fd_.get(), bytes)) fail("cannot write the file", temp_, error);
  written_ += bytes.size();
  // The Writeback gets the cumulative byte count, not the size of this call.
  if (const int error = writeback_->wrote(written_)) fail("cannot write the file", temp_, error);
}

void TempFile::close_file() {
  int error = writeback_->finish();
  writeback_.reset();
  // The first error wins, so a writeback failure skips the flush.
  if (error == 0) error = flush_file(fd_.get(), temp_);
  // Closed whether or not the flush went through: the writeback is gone,
  // and a file that could not be flushed takes no more writes. A further
  // write or commit finds it closed.
  const int close_error = fd_.close() != 0 && errno != EINTR ? errno : 0;
  // An interrupted close counts as success, and a writeback or flush error outranks a close error.
  if (error == 0) error = close_error;
  if (error != 0) fail("cannot write the file", temp_, error);
}

void TempFile::commit() {
  if (!fd_) throw std::runtime_error("cannot write the file '" + temp_ + "': it is closed");
  close_file();
  // Reached only after a successful close; a failed rename leaves the closed temporary file in
  // place.
  if (std::rename(temp_.c_str(), dest_.c_str()) != 0) {
    const int error = errno;
    throw std::runtime_error("cannot move '" + temp_ + "' to '" + dest_ + "': " + std::strerror(error));
  }
}

}  // namespace mirelo
