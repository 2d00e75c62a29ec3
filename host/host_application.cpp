#include "host/host_application.h"

#include <exception>
#include <string>
#include <thread>
#include <vector>

#include "app/instrument_selector_app.h"
#include "host/platform_tools.h"
#include "host/process.h"

namespace mirelo {

namespace {

// `tool` (pgrep or pkill) matching the pattern against full command lines.
std::vector<std::string> kontakt_match_argv(const char* tool) {
  std::vector<std::string> argv = {tool};
  argv.insert(argv.end(), PROCESS_MATCH_OPTIONS.begin(), PROCESS_MATCH_OPTIONS.end());
  argv.insert(argv.end(), {"-f", KONTAKT_PROCESS_PATTERN});
  return argv;
}

}  // namespace

std::string quit_script(const std::string& app_name) { return "tell application \"" + app_name + "\" to quit"; }

bool kontakt_process_running() {
  try {
    return run_and_wait(kontakt_match_argv(PGREP_TOOL)) == 0;
  } catch (const std::exception&) {
    return false;
  }
}

bool quit_or_end_kontakt() {
  try {
    // A name whose application is not installed or not running only fails
    // its own request; every name is asked, one after the other.
    for (const char* name : KONTAKT_APP_NAMES) run_and_wait({OSASCRIPT_TOOL, "-e", quit_script(name)});
    std::this_thread::sleep_for(KONTAKT_QUIT_WAIT);
    if (kontakt_process_running()) run_and_wait(kontakt_match_argv(PKILL_TOOL));
    std::this_thread::sleep_for(KONTAKT_KILL_WAIT);
    return !kontakt_process_running();
  } catch (const std::exception&) {
    return false;
  }
}

bool InstrumentSelectorApp::is_kontakt_running() { return kontakt_process_running(); }

bool InstrumentSelectorApp::close_kontakt() { return quit_or_end_kontakt(); }

}  // namespace mirelo
