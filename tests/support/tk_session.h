// A real Tk interpreter for one test, with message boxes recorded instead
// of shown: the test replaces the tk_messageBox command inside its own
// interpreter, so the program's code runs unchanged.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tk/interp.h"

namespace mirelo::testing {

struct RecordedBox {
  std::string icon;
  std::string type;
  std::string title;
  std::string message;
  std::string parent;  // empty when none was given
};

class TkSession {
 public:
  TkSession();
  ~TkSession();

  tk::Interp& interp() { return *interp_; }

  // Every box shown so far, in order.
  std::vector<RecordedBox> boxes;
  // Runs while a box is "open" (before it answers "ok").
  std::function<void(const RecordedBox&)> on_box;

  // Runs the event loop for `duration`.
  void pump(std::chrono::milliseconds duration);
  // Runs the event loop until `done` holds or `timeout` passes; the result
  // of `done` at the end.
  bool pump_until(const std::function<bool()>& done, std::chrono::milliseconds timeout);
  // Runs the event loop until every call posted without delay so far has
  // run: a marker posted now runs after them. False when it has not run
  // after `timeout`.
  bool run_posted_calls(std::chrono::milliseconds timeout = std::chrono::seconds(20));

  // Widget queries, for reading options back from live widgets.
  std::string cget(const std::string& widget, const std::string& option);
  std::string call_str(std::initializer_list<tk::Obj> argv);

 private:
  std::unique_ptr<tk::Interp> interp_;
};

}  // namespace mirelo::testing
