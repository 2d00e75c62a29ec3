// The program icon: loading it from the file beside the program, fitting it
// to a size, and giving it to windows.
#include <filesystem>
#include <system_error>

#include "app/icon_fit.h"
#include "app/instrument_selector_app.h"
#include "sys/program_folder.h"

namespace mirelo {

namespace {

constexpr const char* kIconFile = "mirelo_icon.png";

// Each window that was given an icon holds its image here, by window path.
constexpr const char* kHeldIcons = "::mirelo::_app_icon_ref";
// Deletes the image a window holds when that window is destroyed.
constexpr const char* kReleaseCommand = "::mirelo::release_app_icon";

// Whether anything is at `path`, following links; false when that cannot
// be told.
bool icon_file_exists(const std::string& path) {
  std::error_code error;
  return std::filesystem::exists(path, error) && !error;
}

std::string held_icon_variable(const std::string& window) { return std::string(kHeldIcons) + "(" + window + ")"; }

void delete_held_icon(tk::Interp& interp, const std::string& window) {
  const std::string variable = held_icon_variable(window);
  if (!interp.var_exists(variable)) return;
  const std::string image = interp.get_var(variable).str();
  interp.call({"unset", variable});
  interp.call({"image", "delete", image});
}

// `window` holds `image` from now on: the image it held before is deleted,
// and `image` is deleted with the window.
void hold_icon(tk::Interp& interp, const std::string& window, const std::string& image) {
  if (interp.call({"info", "commands", kReleaseCommand}).empty()) {
    interp.create_command(kReleaseCommand, [&interp](const std::vector<tk::Obj>& args) {
      // A binding on a top-level window also sees the <Destroy> events of
      // its children: only the window itself lets go of its image.
      if (args.size() == 2 && args[0].str() == args[1].str()) delete_held_icon(interp, args[0].str());
      return tk::Obj();
    });
  }
  delete_held_icon(interp, window);
  interp.set_var(held_icon_variable(window), tk::Obj(image));
  interp.call({"bind", window, "<Destroy>", tk::Obj::list({kReleaseCommand, window, "%W"})});
}

}  // namespace

ImageRef InstrumentSelectorApp::load_mirelo_icon() {
  const std::string path = resource_path(kIconFile);
  try {
    if (!icon_file_exists(path)) return std::nullopt;
    return root.call({"image", "create", "photo", "-file", path}).str();
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

ImageRef InstrumentSelectorApp::make_icon_for_size(const ImageRef& image, int max_size) {
  if (!image) return std::nullopt;
  try {
    const long long width = root.to_int(root.call({"image", "width", *image}));
    const long long height = root.to_int(root.call({"image", "height", *image}));
    const std::optional<int> factor =
        icon_shrink_factor(static_cast<int>(width), static_cast<int>(height), max_size);
    if (!factor) return image;
    const std::string fitted = root.call({"image", "create", "photo"}).str();
    try {
      root.call({fitted, "copy", *image, "-subsample", *factor, *factor});
    } catch (...) {
      root.call({"image", "delete", fitted});
      throw;
    }
    return fitted;
  } catch (const std::exception&) {
    return image;
  }
}

void InstrumentSelectorApp::set_app_icon(const WidgetRef& window) {
  const std::string target = window.value_or(".");
  const std::string path = resource_path(kIconFile);
  try {
    if (!icon_file_exists(path)) return;
    const std::string image = root.call({"image", "create", "photo", "-file", path}).str();
    try {
      root.call({"wm", "iconphoto", target, "-default", image});
    } catch (...) {
      root.call({"image", "delete", image});
      throw;
    }
    hold_icon(root, target, image);
  } catch (const std::exception&) {
    // No icon then; the window keeps the one it has.
  }
}

}  // namespace mirelo
