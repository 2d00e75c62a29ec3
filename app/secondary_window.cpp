#include "app/secondary_window.h"

namespace mirelo {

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
