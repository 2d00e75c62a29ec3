/*
 * Builds fake tools as shell scripts in a temporary folder that replaces PATH, and reads back the
 * log they write. Each script counts its calls in its own count file, appends one record to the
 * shared calls.log and picks its exit status by the call number; calls() parses that log and
 * wait_for_calls polls it. The destructor restores the saved PATH, or unsets it when there was
 * none.
 */
#include "tests/support/fake_tools.h"

#include <sys/stat.h>

#include <cstdlib>
#include <sstream>
#include <thread>

namespace mirelo::testing {

namespace {

// The text between single quotes in a shell script.
std::string quoted(const std::string& text) {
  // Inside single quotes only the quote itself is special, so it is closed, escaped and reopened:
  // it's becomes 'it'\''s'.
  std::string result = "'";
  for (char c : text) {
    if (c == '\'')
      result += "'\\''";
    else
      result += c;
  }
  return result + "'";
}

}  // namespace

FakeTools::FakeTools() {
  if (const char* path = std::getenv("PATH")) old_path_ = path;
  ::setenv("PATH", dir_.path().c_str(), 1);
}

FakeTools::~FakeTools() {
  if (old_path_)
    ::setenv("PATH", old_path_->c_str(), 1);
  else
    ::unsetenv("PATH");
}

void FakeTools::add(const std::string& name, std::vector<int> statuses, double sleep_seconds) {
  // An empty list acts as a single status 0, so statuses.back() below always has an element.
  if (statuses.empty()) statuses.push_back(0);
  const std::string log = quoted((dir_ / "calls.log").string());
  const std::string count_file = quoted((dir_ / (name + ".count")).string());
  std::ostringstream script;
  // The script sets its own PATH so that date, cat and sleep come from the system folders and not
  // from the fake folder.
  script << "#!/bin/sh\n"
         << "PATH=/usr/sbin:/usr/bin:/sbin:/bin\n"
         << "now=$(date +%s%N)\n"
         << "n=$(( $(cat " << count_file << " 2>/dev/null || echo 0) + 1 ))\n"
         << "echo \"$n\" > " << count_file << "\n"
         << "printf '%s\\0' \"$now\" " << quoted(name) << " \"$@\" >> " << log << "\n"
         << "printf '\\n' >> " << log << "\n"
         << "echo " << quoted("fake " + name + " on standard output") << "\n"
         << "echo " << quoted("fake " + name + " on standard error") << " >&2\n";
  if (sleep_seconds > 0) script << "sleep " << sleep_seconds << "\n";
  script << "case $n in\n";
  // With statuses {1, 2, 0}, calls 1 and 2 exit with 1 and 2, and the `*` arm makes call 3 and
  // every later call exit with 0.
  for (size_t i = 0; i + 1 < statuses.size(); ++i) script << "  " << i + 1 << ") exit " << statuses[i] << ";;\n";
  script << "  *) exit " << statuses.back() << ";;\nesac\n";
  const auto tool = dir_ / name;
  write_file(tool, script.str());
  ::chmod(tool.c_str(), 0755);
}

std::vector<ToolCall> FakeTools::calls() const {
  std::vector<ToolCall> result;
  std::string log;
  try {
    log = read_file(dir_ / "calls.log");
  } catch (...) {
    // A log that cannot be read is taken to mean that no tool has been called yet.
    return result;
  }
  size_t start = 0;
  for (size_t end; (end = log.find('\n', start)) != std::string::npos; start = end + 1) {
    std::vector<std::string> fields;
    for (size_t field = start; field < end;) {
      size_t stop = log.find('\0', field);
      // A field runs to the next NUL inside this record; the last field's NUL sits right before
      // the newline, so the loop ends there without adding an empty field.
      if (stop == std::string::npos || stop > end) stop = end;
      fields.push_back(log.substr(field, stop - field));
      field = stop + 1;
    }
    if (fields.empty()) continue;
    ToolCall call;
    call.started = std::chrono::nanoseconds(std::stoll(fields.front()));
    call.argv.assign(fields.begin() + 1, fields.end());
    result.push_back(std::move(call));
  }
  return result;
}

std::vector<std::vector<std::string>> FakeTools::argvs() const {
  std::vector<std::vector<std::string>> result;
  for (const ToolCall& call : calls()) result.push_back(call.argv);
  return result;
}

bool FakeTools::wait_for_calls(size_t count, std::chrono::milliseconds timeout) const {
  const auto end = std::chrono::steady_clock::now() + timeout;
  while (calls().size() < count) {
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

}  // namespace mirelo::testing
