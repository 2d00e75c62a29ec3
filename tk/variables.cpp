/*
 * Each handle takes a fresh variable name from the interpreter and writes its initial value at
 * once, so the variable exists before any widget or get() reads it; get() and set() always go
 * through the interpreter.
 */
#include "tk/variables.h"

namespace tk {

BoolVar::BoolVar(Interp& interp, bool initial) : interp_(&interp), name_(interp.unique_name("bool")) {
  set(initial);
}

// Reads the variable each time, so a change made by a widget through the variable's name shows
// here.
bool BoolVar::get() const { return interp_->to_bool(interp_->get_var(name_)); }

void BoolVar::set(bool value) { interp_->set_var(name_, Obj::boolean(value)); }

StringVar::StringVar(Interp& interp, const std::string& initial)
    : interp_(&interp), name_(interp.unique_name("string")) {
  set(initial);
}

std::string StringVar::get() const { return interp_->get_var(name_).str(); }

void StringVar::set(const std::string& value) { interp_->set_var(name_, Obj(value)); }

}  // namespace tk
