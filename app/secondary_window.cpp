/*
 * Picks Tk paths for new top-level windows and opens them with a fixed set-up. unused_window_path
 * asks Tk which paths exist now, while never_used_window_path keeps a per-stem counter for the
 * life of the process. open_secondary_window then builds the window at the chosen path and ends by
 * taking the grab.
 */
#include "app/secondary_window.h"

#include <map>

namespace mirelo {

std::string unused_window_path(tk::Interp& interp, const std::string& stem) {
  for (int n = 1;; ++n) {
    std::string path = "." + stem + std::to_string(n);
    if (!interp.to_bool(interp.call({"winfo", "exists", path}))) return path;
  }
}

std::string never_used_window_path(const std::string& stem) {
  // Windows are made on the window thread only.
  static std::map<std::string, unsigned long> handed_out;
  // A new map entry starts at 0 and is incremented first, so the first path for each stem ends in
  // 1.
  return "." + stem + std::to_string(++handed_out[stem]);
}

void open_secondary_window(tk::Interp& root, const std::string& path, const std::string& title,
                           const std::function<void()>& set_icon, const std::string& geometry,
                           const std::string& background) {
  root.call({"toplevel", path});
  root.call({"wm", "title", path, title});
  if (set_icon) set_icon();
  root.call({"wm", "geometry", path, geometry});
  root.call({"wm", "resizable", path, 0, 0});
  root.call({path, "configure", "-background", background});
  root.call({"wm", "transient", path, "."});
  root.call({"grab", "set", path});
}

}  // namespace mirelo
