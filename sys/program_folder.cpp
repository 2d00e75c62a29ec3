/*
 * Finds the running executable's folder: the system names the executable, canonical resolves
 * links, the parent is kept; resource_path appends a relative path to it.
 */
#include "sys/program_folder.h"

#include <stdexcept>
#include <system_error>

#if defined(__APPLE__)
#include <mach-o/dyld.h>

#include <vector>
#endif

namespace mirelo {

namespace fs = std::filesystem;

namespace {

fs::path executable_file() {
#if defined(__APPLE__)
  uint32_t size = 0;
  // A first call with no buffer fails and sets size to the length needed.
  _NSGetExecutablePath(nullptr, &size);
  std::vector<char> buffer(size + 1, '\0');
  if (_NSGetExecutablePath(buffer.data(), &size) != 0) throw std::runtime_error("cannot find the program's own file");
  return fs::path(buffer.data());
#else
  return fs::path("/proc/self/exe");
#endif
}

}  // namespace

fs::path executable_folder() {
  std::error_code error;
  fs::path resolved = fs::canonical(executable_file(), error);
  if (error) throw std::runtime_error("cannot find the program's own folder: " + error.message());
  return resolved.parent_path();
}

std::string resource_path(const std::string& relative_path) {
  std::string folder = executable_folder().string();
  // For a folder of "/", no second slash is added.
  if (folder.empty() || folder.back() != '/') folder += '/';
  return folder + relative_path;
}

}  // namespace mirelo
