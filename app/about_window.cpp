// The About window: icon and program name, version, developer and copyright
// line, with a Close button. It holds the input grab while it is open.
#include <string>

#include "app/instrument_selector_app.h"
#include "app/secondary_window.h"
#include "app/window_style.h"
#include "catalogue/settings.h"

namespace mirelo {

namespace {

// Shared background of the window, its outer frame, the title row and the captions; only the info
// box below is white.
constexpr const char* kAboutBg = "#f4f4f4";
constexpr const char* kText = "#222222";

}  // namespace

void InstrumentSelectorApp::show_about_window() {
  // The path is ".about" plus the smallest free number, so an About window that was closed and
  // opened again takes the same path, and every child path below is built from it.
  const std::string win = unused_window_path(root, "about");
  // The icon callback captures win by reference, which holds only because open_secondary_window
  // calls it at once, before this function returns; the icon is set after the title and before the
  // size.
  open_secondary_window(root, win, T.at("about_title"), [&] { set_app_icon(win); }, "420x360", kAboutBg);

  const std::string container = win + ".container";
  root.call({"frame", container, "-bg", kAboutBg});
  root.call({"pack", container, "-fill", "both", "-expand", 1, "-padx", 24, "-pady", 24});

  const std::string title_row = container + ".title_row";
  root.call({"frame", title_row, "-bg", kAboutBg});
  root.call({"pack", title_row, "-fill", "x", "-pady", pads(4, 18)});
  // build_ui makes the icon image once, and it is empty when the icon file could not be read; the
  // title row then shows only the name.
  if (icon_about_image) {
    const std::string icon = title_row + ".icon";
    root.call({"label", icon, "-image", *icon_about_image, "-bg", kAboutBg});
    root.call({"pack", icon, "-side", "left", "-padx", pads(0, 12)});
  }
  const std::string name = title_row + ".name";
  root.call({"label", name, "-text", "Mirelo", "-bg", kAboutBg, "-fg", kText, "-font", bold_font(28)});
  root.call({"pack", name, "-side", "left"});

  // The white box with the version row; its highlight border never has the
  // focus, so it always shows as a thin light grey outline.
  const std::string info = container + ".info";
  root.call({"frame", info, "-bg", "#ffffff", "-bd", 0, "-highlightthickness", 1, "-highlightbackground", "#dddddd"});
  root.call({"pack", info, "-fill", "x", "-pady", pads(0, 18)});
  const std::string version = info + ".version";
  root.call({"label", version, "-text", T.at("version") + ": " + MIRELO_VERSION, "-bg", "#ffffff", "-fg", kText,
             "-font", bold_font(12), "-anchor", "w"});
  root.call({"pack", version, "-fill", "x", "-padx", 16, "-pady", pads(14, 6)});

  const std::string caption = container + ".developer_caption";
  root.call({"label", caption, "-text", T.at("developer"), "-bg", kAboutBg, "-fg", "#666666", "-font", bold_font(10)});
  root.call({"pack", caption, "-pady", pads(2, 2)});
  const std::string developer = container + ".developer";
  root.call({"label", developer, "-text", DEVELOPER_NAME, "-bg", kAboutBg, "-fg", kText, "-font", bold_font(15)});
  root.call({"pack", developer, "-pady", pads(0, 14)});
  const std::string copyright = container + ".copyright";
  root.call({"label", copyright, "-text", COPYRIGHT_TEXT, "-bg", kAboutBg, "-fg", "#555555",  //
             "-font", regular_font(10)});
  root.call({"pack", copyright, "-pady", pads(0, 18)});

  const std::string close = container + ".close";
  // The Close command is a Tcl list, so the window path stays one word; destroying the top-level
  // window also ends its grab and removes its children.
  root.call({"ttk::button", close, "-text", T.at("close"), "-command", tk::Obj::list({"destroy", win})});
  root.call({"pack", close});

  // Closing from the title bar runs the same destroy as the Close button.
  root.call({"wm", "protocol", win, "WM_DELETE_WINDOW", tk::Obj::list({"destroy", win})});
}

}  // namespace mirelo
