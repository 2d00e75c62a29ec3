// The Tcl interpreter with Tk loaded: the program's window thread.
//
// Calls are made from argument vectors only (Tcl_EvalObjv); there is no way
// to evaluate script text here. C++ callables become Tcl commands: an
// exception thrown by one turns into a Tcl error with the exception's text.
// Errors that reach the event loop (bindings, timers, posted calls) are
// printed on standard error and the loop goes on.
#pragma once

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "tk/obj.h"
#include "tk/posted_call.h"

struct Tcl_Interp;

namespace tk {

class Error : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class Interp {
 public:
  // A command's arguments, without the command name itself.
  using Command = std::function<Obj(const std::vector<Obj>& args)>;

  // Creates the interpreter and loads Tk, which creates the root window ".".
  // `app_name` names the application to the window system (its class is the
  // name capitalised). The calling thread becomes the window thread. Throws
  // Error when Tk cannot start (for example without a display).
  explicit Interp(const std::string& app_name = "mirelo");
  ~Interp();
  Interp(const Interp&) = delete;
  Interp& operator=(const Interp&) = delete;

  // Runs one command; its result, or Error with Tcl's message.
  Obj call(const Argv& argv);
  Obj call(std::initializer_list<Obj> argv) { return call(Argv(argv)); }

  // Registers a C++ callable as a Tcl command (replacing one of that name).
  void create_command(const std::string& name, Command fn);
  void delete_command(const std::string& name);
  // Registers a callable under a fresh name and returns that name, for
  // widget options such as -command and for bindings.
  std::string make_command(std::string_view prefix, Command fn);

  // Global variables.
  void set_var(const std::string& name, const Obj& value);
  Obj get_var(const std::string& name);
  bool var_exists(const std::string& name);

  // Conversions that use Tcl's own rules; Error when the value does not fit.
  bool to_bool(const Obj& value);
  long long to_int(const Obj& value);
  double to_double(const Obj& value);
  std::vector<Obj> to_list(const Obj& value);

  // A fresh name in the program's namespace, for variables, images and
  // commands that the program makes ("::mirelo::var12").
  std::string unique_name(std::string_view prefix);

  // Reports an error as the event loop reports its background errors.
  void report_background_error(const std::string& message);

  // Runs the event loop until every main window is destroyed.
  void main_loop();
  // Handles one event, waiting for one when `wait` is true; false when
  // nothing was handled.
  bool do_one_event(bool wait);
  // Handles every pending event without waiting, as Tcl's `update` does.
  void update();

  // Posting from any thread to the window thread. The call runs on the
  // window thread `delay_ms` milliseconds after it was posted (0: as soon as
  // the event loop gets to it). Calls posted with the same delay run in the
  // order in which they were posted. An exception thrown by the call is
  // reported as a background error. A lambda converts to PostedCall; one
  // that holds up to PostedCall::kInlineBytes costs no heap block.
  void post(int delay_ms, PostedCall fn);
  // Posts with delay 0 and blocks the calling (non-window) thread until the
  // call has run. Rethrows what the call threw; throws Error when the
  // interpreter is gone before the call could run.
  void post_and_wait(PostedCall fn);

  bool on_window_thread() const;

  // Gives back what Tcl keeps for the calling thread. A post that wakes
  // the window thread allocates its event from an allocation cache that Tcl
  // makes for the posting thread, and Tcl frees nothing of a thread when it
  // ends: a thread other than the window thread that has posted calls this
  // last, just before it ends, or its cache stays behind for good.
  static void end_posting_thread();

  Tcl_Interp* raw() const { return interp_; }

  struct PostQueue;  // the posting machinery (tk/post.cpp)

 private:
  Tcl_Interp* interp_ = nullptr;
  std::shared_ptr<PostQueue> posts_;
  unsigned long long next_name_ = 0;
};

}  // namespace tk
