// The secondary windows (About, countdown, progress): top-level windows of
// the main window with a fixed size, transient to it and holding the input
// grab of the program.
#pragma once

#include <functional>
#include <string>

#include "tk/interp.h"

namespace mirelo {

// A path ".<stem><n>" for a new window: the smallest n from 1 that no
// window has now, so a window that was closed and opened again gets the
// same path.
std::string unused_window_path(tk::Interp& interp, const std::string& stem);

// A path ".<stem><n>" that this process never handed out before, n counting
// from 1 for each stem: for windows whose late timers or commands must never
// take a later window of the same stem for their own.
std::string never_used_window_path(const std::string& stem);

// Creates `path` and sets it up in this order: title, icon (`set_icon`,
// when given), size, not resizable, background, transient, grab.
void open_secondary_window(tk::Interp& root, const std::string& path, const std::string& title,
                           const std::function<void()>& set_icon, const std::string& geometry,
                           const std::string& background);

}  // namespace mirelo
