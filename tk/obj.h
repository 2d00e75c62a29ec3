// A Tcl value held from C++.
//
// Every call into Tcl/Tk is built from these: each argument is its own value,
// so text that holds [ $ { } \ or blanks reaches Tk literally and is never
// parsed as script. Values belong to the window thread; other threads hand
// plain C++ data to a posted call instead (see Interp::post).
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

struct Tcl_Obj;

namespace tk {

class Obj {
 public:
  Obj();  // the empty text
  Obj(const char* text);
  Obj(std::string_view text);
  Obj(const std::string& text);
  Obj(int value);
  Obj(long value);
  Obj(long long value);
  Obj(unsigned value);
  Obj(double value);
  static Obj boolean(bool value);
  static Obj list(std::initializer_list<Obj> items);
  static Obj list(const std::vector<Obj>& items);

  // Takes a new reference to an existing Tcl value (used inside tk/).
  static Obj adopt(Tcl_Obj* obj);

  Obj(const Obj& other);
  Obj(Obj&& other) noexcept;
  Obj& operator=(const Obj& other);
  Obj& operator=(Obj&& other) noexcept;
  ~Obj();

  // The value's text (its UTF-8 string form).
  std::string str() const;
  bool empty() const;

  Tcl_Obj* get() const { return obj_; }

 private:
  explicit Obj(Tcl_Obj* obj);
  Tcl_Obj* obj_;
};

using Argv = std::vector<Obj>;

}  // namespace tk
