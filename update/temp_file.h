// A destination written through its temporary file.
//
// The bytes go to the destination's path with ".tmp" appended, in the
// destination's own folder, and only a complete temporary file is moved
// over the destination, with one rename. Until then the destination keeps
// its previous content; a transfer that fails leaves its temporary file
// behind, and the next one to the same destination empties it first.
#pragma once

#include <string>
#include <string_view>

#include "sys/unique_fd.h"

namespace mirelo {

// `dest` with ".tmp" appended to the whole name.
std::string temp_path_for(const std::string& dest);

class TempFile {
 public:
  // Opens the temporary file of `dest` for writing, emptying an existing
  // one. Throws std::runtime_error naming the file and the reason.
  explicit TempFile(const std::string& dest);
  // Closes the file if it is still open and leaves it where it is.
  ~TempFile() = default;
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;

  void write(std::string_view bytes);
  // Closes the file and renames it over the destination.
  void commit();

 private:
  void close_file();

  std::string dest_;
  std::string temp_;
  UniqueFd fd_;
};

}  // namespace mirelo
