/*
 * Wraps one Tk interpreter named "mirelo-test" whose tk_messageBox command is replaced by a
 * recorder, and drives its event loop from the calling thread. Each box is appended to boxes and
 * handed to on_box, and then answers "ok" at once, so the code that showed it goes on without
 * waiting. pump and run_posted_calls are both built on pump_until, which polls do_one_event.
 */
#include "tests/support/tk_session.h"

#include <atomic>
#include <memory>
#include <thread>

namespace mirelo::testing {

TkSession::TkSession() : interp_(std::make_unique<tk::Interp>("mirelo-test")) {
  interp_->create_command("tk_messageBox", [this](const std::vector<tk::Obj>& args) {
    RecordedBox box;
    // Options are read in pairs. A trailing option with no value, and any option not listed, is
    // ignored.
    for (size_t i = 0; i + 1 < args.size(); i += 2) {
      const std::string option = args[i].str();
      const std::string value = args[i + 1].str();
      if (option == "-icon") box.icon = value;
      else if (option == "-type") box.type = value;
      else if (option == "-title") box.title = value;
      else if (option == "-message") box.message = value;
      else if (option == "-parent") box.parent = value;
    }
    boxes.push_back(box);
    if (on_box) on_box(box);
    // Every box answers "ok", whatever its -type asked for.
    return tk::Obj("ok");
  });
}

TkSession::~TkSession() = default;

void TkSession::pump(std::chrono::milliseconds duration) {
  pump_until([] { return false; }, duration);
}

bool TkSession::pump_until(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    // done is asked once more at the deadline, so a condition met by the last event still counts.
    if (std::chrono::steady_clock::now() >= end) return done();
    // When no event is waiting, a 2 ms sleep keeps the loop from spinning the processor.
    if (!interp_->do_one_event(false)) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

bool TkSession::run_posted_calls(std::chrono::milliseconds timeout) {
  // The flag is shared, so the posted call can still set it without harm if it runs after a
  // timeout has returned from this function.
  auto ran = std::make_shared<std::atomic<bool>>(false);
  interp_->post(0, [ran] { *ran = true; });
  return pump_until([&] { return ran->load(); }, timeout);
}

std::string TkSession::cget(const std::string& widget, const std::string& option) {
  return interp_->call({widget, "cget", option}).str();
}

std::string TkSession::call_str(std::initializer_list<tk::Obj> argv) { return interp_->call(argv).str(); }

}  // namespace mirelo::testing
