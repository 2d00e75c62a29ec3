// The secondary windows (About, countdown, progress): top-level windows of
// the main window with a fixed size, transient to it and holding the input
// grab of the program.
#pragma once

#include <functional>
#include <string>

#include "tk/interp.h"

namespace mirelo {

// Creates `path` and sets it up in this order: title, icon (`set_icon`,
// when given), size, not resizable, background, transient, grab.
void open_secondary_window(tk::Interp& root, const std::string& path, const std::string& title,
                           const std::function<void()>& set_icon, const std::string& geometry,
                           const std::string& background);

}  // namespace mirelo
