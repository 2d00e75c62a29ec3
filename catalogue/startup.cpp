#include "catalogue/startup.h"

#include <stdexcept>
#include <string>

#include "app/instrument_selector_app.h"
#include "catalogue/state_file.h"
#include "tk/interp.h"

namespace mirelo {

namespace {

// Runs one step of the start-up; an error leaves with the step's name.
template <typename Step>
auto step(const char* where, Step&& body) {
  try {
    return body();
  } catch (const std::exception& e) {
    throw std::runtime_error(std::string(e.what()) + " (while " + where + ")");
  }
}

}  // namespace

void run_app() {
  auto [state_data, state_file] = step("loading the state file", [] { return load_state_or_error(); });
  if (!state_data || !state_file) return;

  auto root = step("creating the main window", [] { return std::make_unique<tk::Interp>(); });
  auto app = step("building the main window", [&] {
    return std::make_unique<InstrumentSelectorApp>(*root, std::move(*state_data), *state_file);
  });
  root->main_loop();
  // The update worker may still run: the process ends without waiting for
  // it, so neither the application object nor the interpreter is torn down.
  (void)app.release();
  (void)root.release();
}

}  // namespace mirelo
