/*
 * Helpers that drive a Tk interpreter from a test: steps are scheduled as one-shot `after` timers,
 * `when` keeps polling until a condition holds, and the countdown's dialog and pending timer are
 * found by asking Tk (`winfo children`, `after info`). Everything runs from the event loop, so it
 * also works while a dialog waits in a nested loop.
 */
#include "tests/support/dialog_driver.h"

#include <memory>

namespace mirelo::testing {

namespace {

const std::string kTickPrefix = "::mirelo::restart_countdown";
const std::string kDialogPrefix = ".kontakt_restart";

// The pending timer of the countdown: its id and its command.
std::pair<std::string, std::string> find_tick(tk::Interp& interp) {
  // Each id is queried again; a timer reports its script and the type "timer", so idle callbacks
  // and other timers are skipped.
  for (const tk::Obj& id : interp.to_list(interp.call({"after", "info"}))) {
    std::vector<tk::Obj> info = interp.to_list(interp.call({"after", "info", id}));
    if (info.size() == 2 && info[0].str().starts_with(kTickPrefix) && info[1].str() == "timer") {
      return {id.str(), info[0].str()};
    }
  }
  return {};
}

}  // namespace

void after(tk::Interp& interp, int ms, std::function<void()> step) {
  // The name is shared with the command so that it can delete itself by name when it runs, which
  // keeps each step to one call.
  auto name = std::make_shared<std::string>();
  *name = interp.make_command("test_step", [&interp, name, step = std::move(step)](const std::vector<tk::Obj>&) {
    interp.delete_command(*name);
    step();
    return tk::Obj();
  });
  interp.call({"after", ms, *name});
}

void when(tk::Interp& interp, std::function<bool()> ready, std::function<void()> step) {
  after(interp, 10, [&interp, ready = std::move(ready), step = std::move(step)]() mutable {
    if (ready()) {
      step();
    } else {
      // When `ready` is still false, a fresh 10 ms timer is scheduled; the polling never gives up
      // on its own.
      when(interp, std::move(ready), std::move(step));
    }
  });
}

std::string countdown_dialog(tk::Interp& interp) {
  for (const tk::Obj& child : interp.to_list(interp.call({"winfo", "children", "."}))) {
    if (child.str().starts_with(kDialogPrefix)) return child.str();
  }
  return "";
}

std::string pending_tick(tk::Interp& interp) { return find_tick(interp).second; }

bool fire_tick(tk::Interp& interp) {
  auto [id, command] = find_tick(interp);
  if (id.empty()) return false;
  interp.call({"after", "cancel", id});
  interp.call({command});
  return true;
}

}  // namespace mirelo::testing
