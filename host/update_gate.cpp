// The gate before an update run: Kontakt must not be running.
#include "app/instrument_selector_app.h"
#include "tk/message_box.h"

namespace mirelo {

bool InstrumentSelectorApp::confirm_and_close_kontakt_if_needed() {
  // Kontakt is looked for once; nothing looks again before closing it.
  if (!is_kontakt_running()) return true;
  if (!show_kontakt_restart_dialog()) return false;
  if (close_kontakt()) return true;
  tk::message_box(root, tk::BoxIcon::error, T.at("error_title"), T.at("kontakt_close_error"));
  return false;
}

}  // namespace mirelo
