/*
 * Makes a fresh folder under the system temporary directory and, when the TempDir is destroyed,
 * removes it with everything in it. It also reads and writes whole files as raw bytes.
 */
#include "tests/support/temp_dir.h"

#include <stdlib.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>
#include <stdexcept>
#include <system_error>

namespace mirelo::testing {

namespace fs = std::filesystem;

TempDir::TempDir() {
  // mkdtemp replaces the six trailing X characters in place, so the edited pattern string becomes
  // the folder's path.
  std::string pattern = (fs::temp_directory_path() / "mirelo-test-XXXXXX").string();
  if (!::mkdtemp(pattern.data())) throw std::runtime_error("cannot make a temporary folder");
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code error;
  // Give back write permission that a test took away, so everything goes.
  for (auto it = fs::recursive_directory_iterator(path_, fs::directory_options::skip_permission_denied, error);
       !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
    // Symlinked folders are left alone, so chmod never changes anything outside the temporary
    // folder.
    if (it->is_directory(error) && !it->is_symlink(error)) ::chmod(it->path().c_str(), 0700);
  }
  ::chmod(path_.c_str(), 0700);
  // Errors go into error instead of being thrown, because a destructor must not throw.
  fs::remove_all(path_, error);
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path.string());
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

void write_file(const fs::path& path, const std::string& bytes) {
  // Missing parent folders are made first, so a test can write to a nested path in one call.
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) throw std::runtime_error("cannot write " + path.string());
  out << bytes;
}

}  // namespace mirelo::testing
