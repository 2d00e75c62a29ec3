// The Update command. Until the update engine provides it, the Update button
// does nothing.
#include "app/instrument_selector_app.h"

namespace mirelo {

void InstrumentSelectorApp::start_download_changes() {}

}  // namespace mirelo
