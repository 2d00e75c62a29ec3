#include "host/instrument_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <exception>
#include <vector>

#include "app/instrument_selector_app.h"
#include "catalogue/library_folders.h"
#include "host/platform_tools.h"
#include "host/process.h"
#include "sys/unique_dir.h"

namespace mirelo {

namespace {

bool exists_following_links(const std::string& path) {
  struct stat info;
  return ::stat(path.c_str(), &info) == 0;
}

struct Subfolder {
  std::string name;
  bool is_link;
};

// One folder's entries in listing order: the folders (links to folders
// included) and everything else (a link counts as what it points to).
struct Listing {
  std::vector<Subfolder> folders;
  std::vector<std::string> others;
};

// False when the folder cannot be listed, also part-way through.
bool list_folder(const std::string& folder, Listing& listing) {
  const UniqueDir dir(::opendir(folder.c_str()));
  if (!dir) return false;
  const int dir_fd = ::dirfd(dir.get());
  bool complete = true;
  for (;;) {
    errno = 0;
    const dirent* entry = ::readdir(dir.get());
    if (!entry) {
      complete = errno == 0;
      break;
    }
    const std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    struct stat own;
    const bool is_link = ::fstatat(dir_fd, name.c_str(), &own, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(own.st_mode);
    struct stat target;
    const bool is_folder = ::fstatat(dir_fd, name.c_str(), &target, 0) == 0 && S_ISDIR(target.st_mode);
    if (is_folder) {
      listing.folders.push_back({name, is_link});
    } else {
      listing.others.push_back(name);
    }
  }
  return complete;
}

}  // namespace

bool is_library_instrument_name(const std::string& file_name) {
  std::string lower = file_name;
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lower.ends_with(".nki") && lower.find("varenta") != std::string::npos;
}

std::optional<std::string> find_main_instrument(const std::string& library_root) {
  for (const char* name : PREFERRED_INSTRUMENT_NAMES) {
    std::string candidate = join_path(library_root, name);
    if (exists_following_links(candidate)) return candidate;
  }
  try {
    // Depth first, in pre-order: the folders still to walk, the next on top.
    std::vector<std::string> pending{library_root};
    while (!pending.empty()) {
      const std::string folder = std::move(pending.back());
      pending.pop_back();
      Listing listing;
      if (!list_folder(folder, listing)) continue;
      for (const std::string& name : listing.others) {
        if (is_library_instrument_name(name)) return join_path(folder, name);
      }
      for (auto sub = listing.folders.rbegin(); sub != listing.folders.rend(); ++sub) {
        if (!sub->is_link) pending.push_back(join_path(folder, sub->name));
      }
    }
  } catch (const std::exception&) {
    // A walk that breaks down finds nothing.
  }
  return std::nullopt;
}

std::optional<std::string> InstrumentSelectorApp::find_varenta_nki() {
  // A recorded installation folder that is not text is an error for the caller.
  const std::optional<std::string> install_path = install_folder_of(state_data);
  if (!install_path) return std::nullopt;
  return find_main_instrument(join_path(*install_path, LIBRARY_FOLDER_NAME));
}

void InstrumentSelectorApp::reopen_varenta_pro() {
  if (!reopen_varenta_after_update.get()) return;
  const std::optional<std::string> nki_path = find_varenta_nki();
  if (!nki_path || nki_path->empty()) return;
  try {
    start_detached({OPENER_TOOL, *nki_path});
  } catch (const std::exception&) {
    // Not reopening is no reason to disturb the user.
  }
}

}  // namespace mirelo
