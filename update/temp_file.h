// A destination written through its temporary file.
//
// The bytes go to the destination's path with ".tmp" appended, in the
// destination's own folder, and only a complete temporary file is moved
// over the destination, with one rename, once its content is flushed to
// the disk: after a power cut or a crash the destination holds its previous
// content or the complete new one, never an empty or partial file under its
// name. The writing-out starts while the file is written (see Writeback),
// so the flush before the rename is short. Until the rename the
// destination keeps its previous content; a transfer that fails leaves its
// temporary file behind, and the next one to the same destination empties
// it first. The folder's entry (the rename) is made durable by whoever
// flushes the folder afterwards (flush_folder).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "sys/unique_fd.h"
#include "sys/writeback.h"

namespace mirelo {

// `dest` with ".tmp" appended to the whole name.
std::string temp_path_for(const std::string& dest);

class TempFile {
 public:
  // Opens the temporary file of `dest` for writing, emptying an existing
  // one. Throws std::runtime_error naming the file and the reason.
  explicit TempFile(const std::string& dest);
  // Closes the file if it is still open and leaves it where it is.
  ~TempFile();
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;

  void write(std::string_view bytes);
  // Flushes the file to the disk, closes it and renames it over the
  // destination. A failed flush fails as a failed write does, and leaves
  // the destination untouched; the file is closed all the same, so that a
  // further write() or commit() fails as one on a committed file does.
  void commit();

 private:
  void close_file();

  std::string dest_;
  std::string temp_;
  UniqueFd fd_;
  std::uint64_t written_ = 0;
  // Goes before fd_ is closed: its thread writes the file out through it.
  std::unique_ptr<Writeback> writeback_;
};

}  // namespace mirelo
