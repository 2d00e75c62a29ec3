/*
 * Keeps exactly one Tcl reference per live Obj. Each constructor increments the count of the value
 * it creates or receives, and the destructor and assignments decrement it, so Tcl frees a value
 * when its last holder lets go. A moved-from Obj holds null, which str and empty treat as the
 * empty text.
 */
#include "tk/obj.h"

#include <tcl.h>

#include <climits>

namespace tk {

namespace {

Tcl_Obj* retained(Tcl_Obj* obj) {
  Tcl_IncrRefCount(obj);
  return obj;
}

Tcl_Obj* new_text(std::string_view text) {
  // Tcl_Size is int in 8.6; texts beyond 2 GiB are not a concern here.
  return Tcl_NewStringObj(text.data(), static_cast<int>(text.size()));
}

}  // namespace

Obj::Obj() : obj_(retained(Tcl_NewObj())) {}
// A null pointer gives the empty text; the string_view constructor would otherwise read through
// null.
Obj::Obj(const char* text) : obj_(retained(new_text(text ? std::string_view(text) : std::string_view()))) {}
Obj::Obj(std::string_view text) : obj_(retained(new_text(text))) {}
Obj::Obj(const std::string& text) : obj_(retained(new_text(text))) {}
Obj::Obj(int value) : obj_(retained(Tcl_NewIntObj(value))) {}
// long and unsigned go through wide integers, so values past the range of int, such as unsigned
// values above INT_MAX, stay exact.
Obj::Obj(long value) : obj_(retained(Tcl_NewWideIntObj(static_cast<Tcl_WideInt>(value)))) {}
Obj::Obj(long long value) : obj_(retained(Tcl_NewWideIntObj(static_cast<Tcl_WideInt>(value)))) {}
Obj::Obj(unsigned value) : obj_(retained(Tcl_NewWideIntObj(static_cast<Tcl_WideInt>(value)))) {}
Obj::Obj(double value) : obj_(retained(Tcl_NewDoubleObj(value))) {}
Obj::Obj(Tcl_Obj* obj) : obj_(retained(obj)) {}

Obj Obj::boolean(bool value) { return Obj(Tcl_NewBooleanObj(value ? 1 : 0)); }

Obj Obj::list(std::initializer_list<Obj> items) { return list(std::vector<Obj>(items)); }

Obj Obj::list(const std::vector<Obj>& items) {
  Tcl_Obj* list = Tcl_NewListObj(0, nullptr);
  // Appending takes a reference to each item. A null interpreter is passed because a fresh,
  // unshared list has no failure to report.
  for (const Obj& item : items) Tcl_ListObjAppendElement(nullptr, list, item.obj_);
  // The private constructor takes the first reference to the new list.
  return Obj(list);
}

Obj Obj::adopt(Tcl_Obj* obj) { return Obj(obj); }

Obj::Obj(const Obj& other) : obj_(retained(other.obj_)) {}
// A move hands the reference over without touching the count, leaving the source null.
Obj::Obj(Obj&& other) noexcept : obj_(other.obj_) { other.obj_ = nullptr; }

Obj& Obj::operator=(const Obj& other) {
  if (this != &other) {
    Tcl_Obj* old = obj_;
    // The new value is retained before the old one is released, so assigning an Obj that holds the
    // same Tcl value never frees it midway.
    obj_ = retained(other.obj_);
    if (old) Tcl_DecrRefCount(old);
  }
  return *this;
}

Obj& Obj::operator=(Obj&& other) noexcept {
  if (this != &other) {
    if (obj_) Tcl_DecrRefCount(obj_);
    obj_ = other.obj_;
    other.obj_ = nullptr;
  }
  return *this;
}

Obj::~Obj() {
  if (obj_) Tcl_DecrRefCount(obj_);
}

std::string Obj::str() const {
  if (!obj_) return {};
  int length = 0;
  const char* bytes = Tcl_GetStringFromObj(obj_, &length);
  // The string is built from the byte length Tcl reports, not up to a terminating NUL.
  return std::string(bytes, static_cast<size_t>(length));
}

bool Obj::empty() const {
  if (!obj_) return true;
  int length = 0;
  Tcl_GetStringFromObj(obj_, &length);
  return length == 0;
}

}  // namespace tk
