/*
 * Sets up the end-to-end sandbox and forwards the test's commands to the program. The constructor
 * routes the catalogue host through env_, hides the test's root window and makes the home and
 * samples folders. write_state fills the temporary home that start then hands to the program as
 * HOME. Everything after start goes through run_ and input_, so start must have been called first.
 */
#include "tests/support/program_sandbox.h"

#include <stdexcept>

#include "tests/support/app_harness.h"

namespace mirelo::testing {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

ProgramSandbox::ProgramSandbox(std::int64_t divisor) : host(divisor) {
  // Variables set through env_ are restored when the sandbox is destroyed.
  host.route_through_proxy(env_);
  // The test's own root window stays off the screen, where it would lie
  // over the program's window and take its clicks.
  tk.interp().call({"wm", "withdraw", "."});
  fs::create_directories(samples());
  fs::create_directories(home());
}

ProgramSandbox::~ProgramSandbox() = default;

fs::path ProgramSandbox::state_file() const {
  return home() / "Library" / "Application Support" / "VarentaPro" / "sys_cache.dat";
}

StateDocument ProgramSandbox::state() const { return parse_state_text(read_file(state_file())); }

void ProgramSandbox::write_state(const std::string& language, const std::vector<std::string>& installed, bool reopen) {
  // The installation folder and the reopen preference are written over whatever state_with put
  // there.
  StateDocument document = state_with(language, installed);
  document["install_path"] = install().string();
  document["reopen_varenta_after_update"] = reopen;
  // The home starts empty, so the folders above the state file must be made first.
  fs::create_directories(state_file().parent_path());
  write_file(state_file(), serialise_state(document));
}

void ProgramSandbox::start(const std::string& folder, const Launcher& launcher) {
  const fs::path program = install_program_copy(dir_ / folder);
  // Only HOME is overridden; everything else, including the proxy set through env_, is inherited.
  run_ = std::make_unique<ProgramRun>(
      program, std::map<std::string, std::optional<std::string>>{{"HOME", home().string()}}, launcher);
  input_ = std::make_unique<UserInput>(*run_, tk);
  // If this throws, run_ is still owned, so the destructor kills the started program.
  if (!run_->find_interp(tk, 10s)) throw std::runtime_error("the program did not start: " + run_->stderr_text());
  if (!wait_for({"winfo", "viewable", kMainTree}, "1")) throw std::runtime_error("no main window");
}

std::string ProgramSandbox::send(const std::vector<std::string>& words) { return run_->send(tk, words); }

bool ProgramSandbox::wait_for(const std::vector<std::string>& words, const std::string& expected,
                              std::chrono::milliseconds timeout) {
  return run_->wait_for(tk, words, expected, timeout);
}

bool ProgramSandbox::wait_until_idle(std::chrono::milliseconds timeout) {
  // The counter gives each call its own marker variable, so one left set by an earlier call cannot
  // satisfy a later wait; the first call uses ::mirelo_test_idle1.
  static unsigned long markers = 0;
  const std::string marker = "::mirelo_test_idle" + std::to_string(++markers);
  send({"after", "idle", "set", marker, "1"});
  return wait_for({"info", "exists", marker}, "1", timeout);
}

bool ProgramSandbox::shown(const std::string& widget) {
  // Pending idle tasks include mapping, so they run first for ismapped to be current.
  send({"update", "idletasks"});
  return send({"winfo", "ismapped", widget}) == "1";
}

std::optional<ShownBox> ProgramSandbox::wait_for_box(std::chrono::milliseconds timeout) {
  if (!wait_for({"winfo", "viewable", kMessageBox}, "1", timeout)) return std::nullopt;
  // The message text is read from the box's .msg child widget.
  return ShownBox{send({"wm", "title", kMessageBox}), send({std::string(kMessageBox) + ".msg", "cget", "-text"})};
}

void ProgramSandbox::answer_box(const std::string& answer) {
  input_->click(std::string(kMessageBox) + "." + answer);
  if (!wait_for({"winfo", "exists", kMessageBox}, "0")) throw std::runtime_error("the box stays open");
}

std::optional<int> ProgramSandbox::close_main_window() {
  input_->click(kCloseButton);
  return run_->wait_exit(10s);
}

// n counts from 1: group_at(1) is the first entry of PIANO_GROUPS.
const std::string& group_at(size_t n) { return PIANO_GROUPS.begin()[static_cast<long>(n - 1)].first; }
const std::vector<PianoFile>& files_at(size_t n) { return PIANO_GROUPS.begin()[static_cast<long>(n - 1)].second; }
const std::string& picture_at(size_t n) { return PIANO_OFF_IMAGES.at(group_at(n)).filename; }

}  // namespace mirelo::testing
