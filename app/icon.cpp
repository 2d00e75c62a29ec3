// The program icon.
#include "app/instrument_selector_app.h"

namespace mirelo {

void InstrumentSelectorApp::set_app_icon(const WidgetRef&) {}

}  // namespace mirelo
