// The program's look: the themed-widget theme, the styles, the font and the
// packer spacing that every window of the program shares.
#pragma once

#include "tk/interp.h"

namespace mirelo {

// Selects the "clam" theme (a theme that cannot be selected leaves the
// current one) and defines the styles Selector.Treeview, its headings, and
// MireloModule.TCombobox. Styles belong to the whole application, so they
// hold for every window opened later.
void apply_program_styles(tk::Interp& interp);

// The program's font family at `size` points, for -font options: of
// normal weight, or bold.
tk::Obj regular_font(int size);
tk::Obj bold_font(int size);

// Two packer paddings for -padx or -pady: left and right, or above and
// below.
tk::Obj pads(int before, int after);

}  // namespace mirelo
