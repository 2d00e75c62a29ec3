// The module selector: only "Piano" works; the other modules answer with a
// coming-soon box and the selector goes back to "Piano".
#include "app/instrument_selector_app.h"
#include "tk/message_box.h"

namespace mirelo {

void InstrumentSelectorApp::on_module_change() {
  // The box below runs its own event loop; a selection that arrives
  // meanwhile is ignored.
  if (_handling_module_change) return;
  const std::string module = module_var.get();
  if (module != "Synth" && module != "Organ") return;
  _handling_module_change = true;
  tk::message_box(root, tk::BoxIcon::info, T.at("soon_title"), T.at("soon_msg"));
  module_var.set("Piano");
  if (module_combo) root.call({*module_combo, "set", "Piano"});
  _handling_module_change = false;
}

}  // namespace mirelo
