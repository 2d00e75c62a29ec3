#include "app/window_style.h"

namespace mirelo {

void apply_program_styles(tk::Interp& interp) {
  try {
    interp.call({"ttk::style", "theme", "use", "clam"});
  } catch (const tk::Error&) {
    // The toolkit's current theme stays; the styles below still apply.
  }
  interp.call({"ttk::style", "configure", "Selector.Treeview",          //
               "-background", "#f7f7f7", "-fieldbackground", "#f7f7f7",  //
               "-foreground", "#222222", "-rowheight", 28, "-borderwidth", 0, "-relief", "flat",
               "-font", tk::Obj::list({"Segoe UI", 13})});
  interp.call({"ttk::style", "configure", "Selector.Treeview.Heading",  //
               "-background", "#dfdde0", "-foreground", "#222222",      //
               "-font", tk::Obj::list({"Segoe UI", 10, "bold"}), "-relief", "flat"});
  interp.call({"ttk::style", "map", "Selector.Treeview", "-background", tk::Obj::list({"selected", "#d8d8d8"})});
  interp.call({"ttk::style", "configure", "MireloModule.TCombobox",        //
               "-fieldbackground", "#5E7893", "-background", "#5E7893",     //
               "-foreground", "#ffffff", "-bordercolor", "#4D647B",         //
               "-lightcolor", "#5E7893", "-darkcolor", "#4D647B",           //
               "-arrowcolor", "#000000", "-arrowsize", 16, "-padding", 4});
  interp.call({"ttk::style", "map", "MireloModule.TCombobox",                 //
               "-fieldbackground", tk::Obj::list({"readonly", "#5E7893"}),   //
               "-background", tk::Obj::list({"readonly", "#5E7893"}),        //
               "-foreground", tk::Obj::list({"readonly", "#ffffff"}),        //
               "-selectbackground", tk::Obj::list({"readonly", "#5E7893"}),  //
               "-selectforeground", tk::Obj::list({"readonly", "#ffffff"})});
}

}  // namespace mirelo
