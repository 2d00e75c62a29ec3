/*
 * Derives the library's Samples and Pictures folders from the state document's install_path, and
 * creates folders on disk. Both folder functions go through install_folder_of, so they give
 * nothing or throw under the same rules, and join_path appends the fixed subpath.
 */
#include "catalogue/library_folders.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <stdexcept>

namespace mirelo {

std::optional<std::string> install_folder_of(const StateDocument& document) {
  auto entry = document.find("install_path");
  // truth_value decides, so null, false, zero and an empty string all count as no folder recorded.
  if (entry == document.end() || !truth_value(*entry)) return std::nullopt;
  if (!entry->is_string()) {
    throw std::runtime_error("The recorded installation folder is not text: " + entry->dump());
  }
  return entry->get<std::string>();
}

void create_folders(const std::string& folder) {
  namespace fs = std::filesystem;
  std::error_code error;
  fs::create_directories(fs::path(folder), error);
  // A path that exists but is not a folder is caught by the is_directory check and reported as
  // not_a_directory.
  if (!error && !fs::is_directory(fs::path(folder), error)) error = std::make_error_code(std::errc::not_a_directory);
  if (error) {
    throw std::runtime_error("cannot create the folder: " + error.message() + ": '" + folder + "'");
  }
}

std::string join_path(const std::string& folder, const std::string& name) {
  if (folder.empty() || folder.back() == '/') return folder + name;
  return folder + "/" + name;
}

std::optional<std::string> samples_folder_for(const StateDocument& document) {
  auto install = install_folder_of(document);
  if (!install) return std::nullopt;
  return join_path(*install, "Varenta Pro/Samples");
}

std::optional<std::string> pictures_folder_for(const StateDocument& document) {
  auto install = install_folder_of(document);
  if (!install) return std::nullopt;
  return join_path(*install, "Varenta Pro/Resources/Pictures");
}

}  // namespace mirelo
