// Tcl variables that widgets can show and change (-variable, -textvariable).
// Window thread only. Each handle names one global variable of its own.
#pragma once

#include <string>

#include "tk/interp.h"

namespace tk {

class BoolVar {
 public:
  BoolVar(Interp& interp, bool initial);
  bool get() const;
  void set(bool value);
  const std::string& name() const { return name_; }

 private:
  Interp* interp_;
  std::string name_;
};

class StringVar {
 public:
  StringVar(Interp& interp, const std::string& initial);
  std::string get() const;
  void set(const std::string& value);
  const std::string& name() const { return name_; }

 private:
  Interp* interp_;
  std::string name_;
};

}  // namespace tk
