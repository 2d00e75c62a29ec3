// Counts the writes of one file, as the kernel reports them (inotify): the
// file changed and closed under its name, or another file renamed onto it.
#pragma once

#include <filesystem>
#include <string>

namespace mirelo::testing {

class WriteCounter {
 public:
  // Watches the folder that holds `file`; it must exist.
  explicit WriteCounter(const std::filesystem::path& file);
  ~WriteCounter();
  WriteCounter(const WriteCounter&) = delete;
  WriteCounter& operator=(const WriteCounter&) = delete;

  // The writes finished since the counter was made.
  int count();

 private:
  int fd_ = -1;
  std::string name_;
  int count_ = 0;
  bool modified_ = false;
};

}  // namespace mirelo::testing
