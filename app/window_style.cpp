/*
 * Builds the program's fonts and packer paddings as Tcl lists and installs its shared
 * themed-widget styles in an interpreter. apply_program_styles selects the clam theme, keeps going
 * if that fails, then configures the treeview and combobox styles.
 */
#include "app/window_style.h"

namespace mirelo {

namespace {

// Every text in every window of the program is set in this family.
constexpr const char* kFontFamily = "Segoe UI";

}  // namespace

// Returns a two-element list, family then size; regular_font(13) gives {"Segoe UI" 13}.
tk::Obj regular_font(int size) { return tk::Obj::list({kFontFamily, size}); }

tk::Obj bold_font(int size) { return tk::Obj::list({kFontFamily, size, "bold"}); }

// pads(4, 8) yields the list {4 8}: 4 before, 8 after.
tk::Obj pads(int before, int after) { return tk::Obj::list({before, after}); }

void apply_program_styles(tk::Interp& interp) {
  // A tk::Error from theme selection is swallowed so that the style calls below still run.
  try {
    interp.call({"ttk::style", "theme", "use", "clam"});
  } catch (const tk::Error&) {
    // The toolkit's current theme stays; the styles below still apply.
  }
  interp.call({"ttk::style", "configure", "Selector.Treeview",           //
               "-background", "#f7f7f7", "-fieldbackground", "#f7f7f7",  //
               "-foreground", "#222222", "-rowheight", 28, "-borderwidth", 0, "-relief", "flat", "-font",
               regular_font(13)});
  interp.call({"ttk::style", "configure", "Selector.Treeview.Heading",  //
               "-background", "#dfdde0", "-foreground", "#222222",      //
               "-font", bold_font(10), "-relief", "flat"});
  // Selected rows take #d8d8d8 rather than the plain #f7f7f7 background configured above.
  interp.call({"ttk::style", "map", "Selector.Treeview", "-background", tk::Obj::list({"selected", "#d8d8d8"})});
  interp.call({"ttk::style", "configure", "MireloModule.TCombobox",        //
               "-fieldbackground", "#5E7893", "-background", "#5E7893",     //
               "-foreground", "#ffffff", "-bordercolor", "#4D647B",         //
               "-lightcolor", "#5E7893", "-darkcolor", "#4D647B",           //
               "-arrowcolor", "#000000", "-arrowsize", 16, "-padding", 4});
  // Each colour is mapped for the readonly state so a read-only combobox keeps the same blue field
  // and white text.
  interp.call({"ttk::style", "map", "MireloModule.TCombobox",                 //
               "-fieldbackground", tk::Obj::list({"readonly", "#5E7893"}),   //
               "-background", tk::Obj::list({"readonly", "#5E7893"}),        //
               "-foreground", tk::Obj::list({"readonly", "#ffffff"}),        //
               "-selectbackground", tk::Obj::list({"readonly", "#5E7893"}),  //
               "-selectforeground", tk::Obj::list({"readonly", "#ffffff"})});
}

}  // namespace mirelo
