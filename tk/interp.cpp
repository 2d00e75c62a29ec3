/*
 * Wraps one Tcl interpreter with Tk loaded, on the thread that builds it. The constructor prepares
 * Tcl once per process, starts Tcl and then Tk, creates the post queue and routes background
 * errors to a handler that prints them. Commands run from Obj vectors through Tcl_EvalObjv at
 * global level, and failures come back as tk::Error with the interpreter's result text. Each C++
 * callable registered as a command lives in a heap CommandData, which Tcl frees through
 * command_delete. The destructor shuts the post queue, destroys a root window that still exists,
 * then deletes the interpreter.
 */
#include "tk/interp.h"

#include <tcl.h>
#include <tk.h>

#include <iostream>
#include <mutex>

#include "tk/post_queue.h"

namespace tk {

namespace {

// Tcl's client data for one command; the shared_ptr lets a running call keep its callable alive
// after the command is replaced or deleted.
struct CommandData {
  std::shared_ptr<Interp::Command> fn;
};

std::string result_text(Tcl_Interp* interp) {
  return Obj::adopt(Tcl_GetObjResult(interp)).str();
}

int command_proc(ClientData client_data, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
  // Hold the callable for the whole call: it may replace its own command.
  std::shared_ptr<Interp::Command> fn = static_cast<CommandData*>(client_data)->fn;
  try {
    std::vector<Obj> args;
    // objc counts the command name in objv[0], so a command has objc - 1 arguments; the guard
    // keeps 0 from going negative.
    args.reserve(static_cast<size_t>(objc > 0 ? objc - 1 : 0));
    for (int i = 1; i < objc; ++i) args.push_back(Obj::adopt(objv[i]));
    Obj result = (*fn)(args);
    Tcl_SetObjResult(interp, result.get());
    return TCL_OK;
  } catch (const std::exception& e) {
    // The exception's text becomes the Tcl error message, and the function falls through to return
    // TCL_ERROR.
    Tcl_SetObjResult(interp, Tcl_NewStringObj(e.what(), -1));
  } catch (...) {
    Tcl_SetObjResult(interp, Tcl_NewStringObj("unknown C++ exception", -1));
  }
  return TCL_ERROR;
}

// Tcl calls this when the command is deleted or replaced, or when the interpreter goes away.
void command_delete(ClientData client_data) { delete static_cast<CommandData*>(client_data); }

// Background errors: printed on standard error; the event loop goes on.
Obj print_background_error(Interp& interp, const std::vector<Obj>& args) {
  // The handler receives the message and the return options dictionary, whose -errorinfo entry
  // holds the stack trace.
  std::string message = args.empty() ? std::string() : args[0].str();
  std::string info;
  if (args.size() > 1) {
    Tcl_Obj* value = nullptr;
    Obj key("-errorinfo");
    if (Tcl_DictObjGet(nullptr, args[1].get(), key.get(), &value) == TCL_OK && value) {
      info = Obj::adopt(value).str();
    }
  }
  (void)interp;
  std::cerr << "mirelo: error in the event loop: " << message << "\n";
  // The trace is printed only when it adds something beyond the message itself.
  if (!info.empty() && info != message) std::cerr << info << "\n";
  std::cerr.flush();
  return Obj();
}

}  // namespace

Interp::Interp(const std::string& app_name) {
  static std::once_flag tcl_ready;
  // Tcl_FindExecutable must run before the first interpreter is made; call_once covers several
  // Interps made on any thread.
  std::call_once(tcl_ready, [] { Tcl_FindExecutable(nullptr); });

  interp_ = Tcl_CreateInterp();
  if (Tcl_Init(interp_) != TCL_OK) {
    std::string message = result_text(interp_);
    // The destructor does not run when a constructor throws, so the interpreter is deleted here by
    // hand.
    Tcl_DeleteInterp(interp_);
    throw Error("Tcl could not start: " + message);
  }
  // argv0 is set before Tk_Init because Tk names the application after it.
  Tcl_SetVar2Ex(interp_, "argv0", nullptr, Tcl_NewStringObj(app_name.c_str(), -1), TCL_GLOBAL_ONLY);
  if (Tk_Init(interp_) != TCL_OK) {
    std::string message = result_text(interp_);
    Tcl_DeleteInterp(interp_);
    throw Error("Tk could not start: " + message);
  }
  // The queue records the calling thread as the window thread; on_window_thread and every post
  // compare against it.
  posts_ = std::make_shared<PostQueue>(this, Tcl_GetCurrentThread());

  // Creates the ::mirelo namespace, which the bgerror command and the names from unique_name live
  // in.
  call({"namespace", "eval", "::mirelo", ""});
  create_command("::mirelo::bgerror",
                 [this](const std::vector<Obj>& args) { return print_background_error(*this, args); });
  // The empty path names this interpreter itself; from now on its background errors go to the
  // handler above.
  call({"interp", "bgerror", "", "::mirelo::bgerror"});
}

Interp::~Interp() {
  // The queue is shut first, so no posted call or timer runs against a half-deleted interpreter,
  // and waiting posters are released with an error.
  posts_->shut_down();
  if (Tk_MainWindow(interp_) != nullptr) {
    Tcl_Obj* argv[] = {Tcl_NewStringObj("destroy", -1), Tcl_NewStringObj(".", -1)};
    // Holding references keeps Tcl_EvalObjv from freeing the words; the decrements afterwards free
    // them.
    for (Tcl_Obj* o : argv) Tcl_IncrRefCount(o);
    Tcl_EvalObjv(interp_, 2, argv, TCL_EVAL_GLOBAL);
    for (Tcl_Obj* o : argv) Tcl_DecrRefCount(o);
  }
  Tcl_DeleteInterp(interp_);
}

Obj Interp::call(const Argv& argv) {
  if (argv.empty()) throw Error("empty command");
  std::vector<Tcl_Obj*> objv;
  objv.reserve(argv.size());
  for (const Obj& arg : argv) objv.push_back(arg.get());
  int code = Tcl_EvalObjv(interp_, static_cast<int>(objv.size()), objv.data(), TCL_EVAL_GLOBAL);
  // Only TCL_ERROR throws; codes such as break or continue return the current result like TCL_OK.
  if (code == TCL_ERROR) throw Error(result_text(interp_));
  return Obj::adopt(Tcl_GetObjResult(interp_));
}

void Interp::create_command(const std::string& name, Command fn) {
  auto* data = new CommandData{std::make_shared<Command>(std::move(fn))};
  Tcl_CreateObjCommand(interp_, name.c_str(), command_proc, data, command_delete);
}

std::string Interp::make_command(std::string_view prefix, Command fn) {
  std::string name = unique_name(prefix);
  create_command(name, std::move(fn));
  return name;
}

void Interp::delete_command(const std::string& name) { Tcl_DeleteCommand(interp_, name.c_str()); }

void Interp::set_var(const std::string& name, const Obj& value) {
  // On failure Tcl_SetVar2Ex returns null, and TCL_LEAVE_ERR_MSG leaves the reason in the result
  // for the Error.
  if (!Tcl_SetVar2Ex(interp_, name.c_str(), nullptr, value.get(), TCL_GLOBAL_ONLY | TCL_LEAVE_ERR_MSG)) {
    throw Error(result_text(interp_));
  }
}

Obj Interp::get_var(const std::string& name) {
  Tcl_Obj* value = Tcl_GetVar2Ex(interp_, name.c_str(), nullptr, TCL_GLOBAL_ONLY | TCL_LEAVE_ERR_MSG);
  if (!value) throw Error(result_text(interp_));
  return Obj::adopt(value);
}

bool Interp::var_exists(const std::string& name) {
  // Without TCL_LEAVE_ERR_MSG a missing variable leaves no error message behind in the result.
  return Tcl_GetVar2Ex(interp_, name.c_str(), nullptr, TCL_GLOBAL_ONLY) != nullptr;
}

bool Interp::to_bool(const Obj& value) {
  int result = 0;
  if (Tcl_GetBooleanFromObj(interp_, value.get(), &result) != TCL_OK) throw Error(result_text(interp_));
  return result != 0;
}

long long Interp::to_int(const Obj& value) {
  Tcl_WideInt result = 0;
  if (Tcl_GetWideIntFromObj(interp_, value.get(), &result) != TCL_OK) throw Error(result_text(interp_));
  return static_cast<long long>(result);
}

double Interp::to_double(const Obj& value) {
  double result = 0;
  if (Tcl_GetDoubleFromObj(interp_, value.get(), &result) != TCL_OK) throw Error(result_text(interp_));
  return result;
}

std::vector<Obj> Interp::to_list(const Obj& value) {
  int count = 0;
  Tcl_Obj** items = nullptr;
  if (Tcl_ListObjGetElements(interp_, value.get(), &count, &items) != TCL_OK) throw Error(result_text(interp_));
  std::vector<Obj> result;
  result.reserve(static_cast<size_t>(count));
  // Each element gets its own reference, so it outlives later changes to the list value.
  for (int i = 0; i < count; ++i) result.push_back(Obj::adopt(items[i]));
  return result;
}

std::string Interp::unique_name(std::string_view prefix) {
  // The counter is pre-incremented per interpreter: the first call with prefix "var" gives
  // "::mirelo::var1".
  return "::mirelo::" + std::string(prefix) + std::to_string(++next_name_);
}

void Interp::report_background_error(const std::string& message) {
  Tcl_ResetResult(interp_);
  Tcl_SetObjResult(interp_, Tcl_NewStringObj(message.data(), static_cast<int>(message.size())));
  // Hands the result to the bgerror handler, which Tcl calls later; the reset then clears the
  // message from the result.
  Tcl_BackgroundException(interp_, TCL_ERROR);
  Tcl_ResetResult(interp_);
}

void Interp::main_loop() { Tk_MainLoop(); }

bool Interp::do_one_event(bool wait) {
  return Tcl_DoOneEvent(wait ? TCL_ALL_EVENTS : (TCL_ALL_EVENTS | TCL_DONT_WAIT)) != 0;
}

void Interp::update() {
  // Tcl_DoOneEvent returns 0 once nothing is pending, which ends the loop.
  while (Tcl_DoOneEvent(TCL_ALL_EVENTS | TCL_DONT_WAIT)) {
  }
}

bool Interp::on_window_thread() const { return posts_->on_window_thread(); }

}  // namespace tk
