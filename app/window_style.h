// The program's look: the themed-widget theme and the styles every window
// of the program shares.
#pragma once

#include "tk/interp.h"

namespace mirelo {

// Selects the "clam" theme (a theme that cannot be selected leaves the
// current one) and defines the styles Selector.Treeview, its headings, and
// MireloModule.TCombobox. Styles belong to the whole application, so they
// hold for every window opened later.
void apply_program_styles(tk::Interp& interp);

}  // namespace mirelo
