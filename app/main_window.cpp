// The main window.
#include "app/instrument_selector_app.h"

namespace mirelo {

void InstrumentSelectorApp::build_ui() {}

}  // namespace mirelo
