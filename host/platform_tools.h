// The names of the system tools that control the host application and open
// files. They are looked up on PATH.
//
// On macOS every tool is the system's own. On Linux `pgrep` and `pkill`
// (procps) take the same options; `osascript` does not exist, so asking an
// application to quit fails there like a missing tool; and files are opened
// with their default application by `xdg-open` (Debian's `open` is another
// program).
#pragma once

#include <array>

namespace mirelo {

inline constexpr const char* PGREP_TOOL = "pgrep";
inline constexpr const char* PKILL_TOOL = "pkill";
inline constexpr const char* OSASCRIPT_TOOL = "osascript";

// Given to `pgrep` and `pkill` before their own options, so that neither
// matches the program itself or the processes that started it: the
// program's command line holds the folder it was started from, which may
// hold the word they look for. macOS's tools leave the calling process and
// its ancestors out by themselves; procps leaves out only itself unless told
// with -A (--ignore-ancestors, procps-ng 4.0 and later; an older pgrep
// refuses the option, and Kontakt then counts as not running).
#ifdef __linux__
inline constexpr std::array<const char*, 1> PROCESS_MATCH_OPTIONS = {"-A"};
#else
inline constexpr std::array<const char*, 0> PROCESS_MATCH_OPTIONS = {};
#endif

#ifdef __APPLE__
inline constexpr const char* OPENER_TOOL = "open";
#else
inline constexpr const char* OPENER_TOOL = "xdg-open";
#endif

}  // namespace mirelo
