// The library's main instrument file, the one handed to the system to open
// after an update.
#pragma once

#include <array>
#include <optional>
#include <string>

namespace mirelo {

// The library's own folder inside the installation folder.
inline constexpr const char* LIBRARY_FOLDER_NAME = "Varenta Pro";

// Looked for directly in the library folder, in this order.
inline constexpr std::array<const char*, 3> PREFERRED_INSTRUMENT_NAMES = {"Varenta Pro.nki", "Varenta Pro 2.0.nki",
                                                                          "Varenta Pro 2.nki"};

// Whether a file name looks like the library's instrument: in lower case
// (ASCII letters) it ends in ".nki" and contains "varenta".
bool is_library_instrument_name(const std::string& file_name);

// The main instrument file under `library_root`: the first preferred name
// under which anything exists (links followed), else the first matching
// file met in a top-down walk of the tree, each folder's files before its
// subfolders, everything in the order the file system lists it. Linked
// folders are not entered and folders that cannot be listed are skipped.
// Nothing when no file matches or the walk fails.
std::optional<std::string> find_main_instrument(const std::string& library_root);

}  // namespace mirelo
