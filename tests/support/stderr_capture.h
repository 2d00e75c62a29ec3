// Collects what the program writes to std::cerr (its error reports) while
// it lives, so a test can wait until a report has arrived.
#pragma once

#include <iostream>
#include <sstream>
#include <string>

namespace mirelo::testing {

class StderrCapture {
 public:
  StderrCapture() : saved_(std::cerr.rdbuf(text_.rdbuf())) {}
  ~StderrCapture() { std::cerr.rdbuf(saved_); }
  StderrCapture(const StderrCapture&) = delete;
  StderrCapture& operator=(const StderrCapture&) = delete;

  std::string text() const { return text_.str(); }
  bool contains(const std::string& part) const { return text().find(part) != std::string::npos; }

 private:
  std::ostringstream text_;
  std::streambuf* saved_;
};

}  // namespace mirelo::testing
