// Modal message boxes (tk_messageBox). Window thread only; returns when the
// user has closed the box. The command is looked up by name each time.
#pragma once

#include <string>

#include "tk/interp.h"

namespace tk {

enum class BoxIcon { error, info, warning };

// Returns the answer ("ok").
std::string message_box(Interp& interp, BoxIcon icon, const std::string& title, const std::string& message);

}  // namespace tk
