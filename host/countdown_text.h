// The countdown dialog's message.
#pragma once

#include <string>

#include "catalogue/texts.h"

namespace mirelo {

// The number the dialog shows first; it goes on by itself after as many
// one-second ticks.
inline constexpr int COUNTDOWN_START_SECONDS = 59;

// The `kontakt_restart_msg` text of `T` with `seconds` in place of {seconds}.
std::string countdown_message(const TextTable& T, int seconds);

}  // namespace mirelo
