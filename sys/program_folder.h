// Where the program itself lies, and the files shipped beside it.
#pragma once

#include <filesystem>
#include <string>

namespace mirelo {

// The folder that holds the running executable, symbolic links resolved.
// Throws std::runtime_error when the system cannot tell.
std::filesystem::path executable_folder();

// The resource folder joined with `relative_path` ("folder/name"); the file
// need not exist. The resource folder is the executable's folder.
std::string resource_path(const std::string& relative_path);

}  // namespace mirelo
