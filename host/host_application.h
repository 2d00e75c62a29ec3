// The host application Kontakt: whether it runs, and closing it.
//
// Everything goes through the system tools of platform_tools.h; only the
// exit status of `pgrep` is looked at. Nothing here throws: every failure
// becomes the answer false.
#pragma once

#include <array>
#include <chrono>
#include <string>

namespace mirelo {

// The applications asked to quit, in this order.
inline constexpr std::array<const char*, 5> KONTAKT_APP_NAMES = {"Kontakt", "Kontakt 5", "Kontakt 6", "Kontakt 7",
                                                                 "Kontakt 8"};

// Matched by `pgrep -f` and `pkill -f` against the full command line of
// every process (an extended regular expression) but the program itself and
// the processes that started it (see PROCESS_MATCH_OPTIONS).
inline constexpr const char* KONTAKT_PROCESS_PATTERN = "[Kk]ontakt";

// Waits of the closing sequence: after the last quit request, and after the
// forced end (or where it would have been).
inline constexpr std::chrono::seconds KONTAKT_QUIT_WAIT{2};
inline constexpr std::chrono::seconds KONTAKT_KILL_WAIT{1};

// The one-line AppleScript that asks `app_name` to quit.
std::string quit_script(const std::string& app_name);

// True when `pgrep` finds a matching process; false when it finds none, fails
// or cannot be run.
bool kontakt_process_running();

// Asks every application of KONTAKT_APP_NAMES to quit, waits, ends what
// still matches with `pkill`, waits again and checks. True when Kontakt is
// gone at the end; false at once when a tool cannot be run. Blocks the
// calling thread for at least the two waits.
bool quit_or_end_kontakt();

}  // namespace mirelo
