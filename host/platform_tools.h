// The names of the system tools that control the host application and open
// files. They are looked up on PATH.
//
// On macOS every tool is the system's own. On Linux `pgrep` and `pkill`
// (procps) take the same options; `osascript` does not exist, so asking an
// application to quit fails there like a missing tool; and files are opened
// with their default application by `xdg-open` (Debian's `open` is another
// program).
#pragma once

namespace mirelo {

inline constexpr const char* PGREP_TOOL = "pgrep";
inline constexpr const char* PKILL_TOOL = "pkill";
inline constexpr const char* OSASCRIPT_TOOL = "osascript";

#ifdef __APPLE__
inline constexpr const char* OPENER_TOOL = "open";
#else
inline constexpr const char* OPENER_TOOL = "xdg-open";
#endif

}  // namespace mirelo
