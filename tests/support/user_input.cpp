/*
 * Clicks on the program's windows by moving the real pointer with xdotool. Each click first waits
 * up to 10 s for the widget to be viewable, then asks the program through ProgramRun::send for the
 * widget's screen position and size. Widget coordinates are turned into screen coordinates before
 * xdotool starts. Rows and list entries are found through their bbox.
 */
#include "tests/support/user_input.h"

#include <spawn.h>
#include <sys/wait.h>

#include <stdexcept>

#include "tests/support/private_display.h"

extern char** environ;

namespace mirelo::testing {

namespace {

using namespace std::chrono_literals;

// Tk takes two presses as a double click when they come within its
// double-click time (500 ms) at nearly the same place.
constexpr const char* kClickDelayMs = "80";

std::vector<std::string> words_of(TkSession& tk, const std::string& list) {
  std::vector<std::string> words;
  for (const tk::Obj& item : tk.interp().to_list(tk::Obj(list))) words.push_back(item.str());
  return words;
}

}  // namespace

void run_xdotool(const std::vector<std::string>& args) {
  // The xdotool path is looked up once, on the first call.
  static const std::string xdotool = program_on_start_path("xdotool");
  std::vector<std::string> words = {xdotool};
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // posix_spawn wants non-const char pointers. The strings in words stay alive until the child has
  // been waited for.
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  // environ hands this process's environment to xdotool, DISPLAY included.
  if (posix_spawn(&pid, xdotool.c_str(), nullptr, nullptr, argv.data(), environ) != 0) {
    throw std::runtime_error("cannot start " + xdotool);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  // A child that was killed by a signal, or exited with a non-zero code, counts as a failure.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) throw std::runtime_error("xdotool failed: " + args.at(0));
}

int UserInput::number(const std::vector<std::string>& words) { return std::stoi(run_.send(tk_, words)); }

void UserInput::wait_viewable(const std::string& widget) {
  if (!run_.wait_for(tk_, {"winfo", "viewable", widget}, "1", 10s)) {
    throw std::runtime_error(widget + " is not shown");
  }
}

void UserInput::click(const std::string& widget, int count) {
  wait_viewable(widget);
  // For example, a widget 200 wide and 31 high is clicked at (100, 15), because integer division
  // rounds down.
  click_at(widget, number({"winfo", "width", widget}) / 2, number({"winfo", "height", widget}) / 2, count);
}

void UserInput::click_at(const std::string& widget, int x, int y, int count) {
  wait_viewable(widget);
  // rootx and rooty give the widget's top-left corner on the screen. For example, rootx 300 plus x
  // 100 clicks at screen x 400.
  const int root_x = number({"winfo", "rootx", widget}) + x;
  const int root_y = number({"winfo", "rooty", widget}) + y;
  // --sync waits until the pointer has arrived before clicking, so the click lands on the intended
  // widget. The final "1" is the first mouse button.
  run_xdotool({"mousemove", "--sync", std::to_string(root_x), std::to_string(root_y), "click", "--repeat",
               std::to_string(count), "--delay", kClickDelayMs, "1"});
}

void UserInput::double_click_row(const std::string& tree, const std::string& id) {
  wait_viewable(tree);
  run_.send(tk_, {tree, "see", id});
  // Running idle tasks after "see" lets the scroll and layout settle, so bbox reports where the
  // row is now.
  run_.send(tk_, {"update", "idletasks"});
  const std::vector<std::string> box = words_of(tk_, run_.send(tk_, {tree, "bbox", id}));
  // bbox gives x, y, width and height, or nothing when the row is not on screen.
  if (box.size() != 4) throw std::runtime_error("the row " + id + " is not shown");
  // For example, a box of 0 40 300 20 gives a double click at (150, 50).
  click_at(tree, std::stoi(box[0]) + std::stoi(box[2]) / 2, std::stoi(box[1]) + std::stoi(box[3]) / 2, 2);
}

void UserInput::click_list_entry(const std::string& listbox, int index) {
  wait_viewable(listbox);
  const std::vector<std::string> box = words_of(tk_, run_.send(tk_, {listbox, "bbox", std::to_string(index)}));
  if (box.size() != 4) throw std::runtime_error("entry " + std::to_string(index) + " of " + listbox + " is not shown");
  // Only one click is made here, the default count.
  click_at(listbox, std::stoi(box[0]) + std::stoi(box[2]) / 2, std::stoi(box[1]) + std::stoi(box[3]) / 2);
}

}  // namespace mirelo::testing
