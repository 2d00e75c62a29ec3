// The library's folders, derived from the installation folder that the
// state document records under `install_path`.
#pragma once

#include <optional>
#include <string>

#include "catalogue/state_document.h"

namespace mirelo {

// install_path/Varenta Pro/Samples, or nothing while no installation folder
// is recorded (a missing, empty or otherwise false value). Throws
// std::runtime_error for a true value that is not text.
std::optional<std::string> samples_folder_for(const StateDocument& document);

// install_path/Varenta Pro/Resources/Pictures, under the same rules.
std::optional<std::string> pictures_folder_for(const StateDocument& document);

// The recorded installation folder under the same rules.
std::optional<std::string> install_folder_of(const StateDocument& document);

// Creates `folder` with every missing parent; an existing folder is fine.
// Throws std::runtime_error naming the folder and the system's reason (for
// example a file standing where a folder should be).
void create_folders(const std::string& folder);

// `folder` and `name` joined by one "/" (none added when `folder` ends in one).
std::string join_path(const std::string& folder, const std::string& name);

}  // namespace mirelo
