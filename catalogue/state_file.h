// Where the state file sys_cache.dat is looked for, and reading it at start.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "catalogue/state_document.h"

namespace mirelo {

// HOME/Library/Application Support/VarentaPro (nothing is tested or made).
std::filesystem::path get_app_state_dir();
// get_app_state_dir()/sys_cache.dat
std::filesystem::path get_app_state_file();
// The state folder's candidate first, then sys_cache.dat beside the program
// (left out when the program's folder cannot be found), without repeats.
std::vector<std::filesystem::path> get_possible_state_files();

// Whether anything exists under `path`, following symbolic links. Missing
// entries, dangling links and link loops are absent; any other failure of
// the test throws std::system_error.
bool state_candidate_exists(const std::filesystem::path& path);

struct StateRead {
  enum class Outcome { loaded, not_found, unreadable };
  Outcome outcome = Outcome::not_found;
  StateDocument document;        // loaded: normalised
  std::filesystem::path path;    // loaded or unreadable: the file that was chosen
  std::string error;             // unreadable: what went wrong
};

// Takes the first candidate that exists and reads and normalises it. The
// candidates after it are never looked at.
StateRead read_state(const std::vector<std::filesystem::path>& candidates);

// The start-up's loader: the document and its path, or two empty values
// after it has shown its Portuguese error box.
std::pair<std::optional<StateDocument>, std::optional<std::filesystem::path>> load_state_or_error();

}  // namespace mirelo
