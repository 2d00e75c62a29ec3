// The countdown dialog shown before an update while Kontakt runs.
//
// It warns that Kontakt will be closed, offers the reopen preference as a
// check box, and counts 59 seconds down before it goes on by itself. The
// call waits for the dialog in a nested event loop.
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "app/instrument_selector_app.h"
#include "app/secondary_window.h"
#include "app/window_style.h"
#include "host/countdown_text.h"

namespace mirelo {

namespace {

constexpr const char* kBackground = "#f4f4f4";
constexpr int kTickMilliseconds = 1000;

// One showing of the dialog: what its commands share.
struct Showing {
  bool continue_update = false;  // the answer
  int seconds_left = COUNTDOWN_START_SECONDS;
  std::string win;
  std::string msg_label;
  std::string countdown;   // the tick's command
  std::string tick_timer;  // the pending tick, empty when none
  std::vector<std::string> commands;
};

// Ends a showing: no tick stays pending and its commands go. When building
// the dialog failed part-way, the half-built window (which may hold the
// grab) goes too.
class ShowingCleanup {
 public:
  ShowingCleanup(tk::Interp& interp, std::shared_ptr<Showing> showing)
      : interp_(interp), showing_(std::move(showing)) {}
  ~ShowingCleanup() {
    try {
      if (!showing_->tick_timer.empty()) interp_.call({"after", "cancel", showing_->tick_timer});
      if (!showing_->win.empty() && interp_.to_bool(interp_.call({"winfo", "exists", showing_->win}))) {
        interp_.call({"destroy", showing_->win});
      }
    } catch (...) {
      // The interpreter is going away; nothing is left to tidy.
    }
    for (const std::string& name : showing_->commands) interp_.delete_command(name);
  }
  ShowingCleanup(const ShowingCleanup&) = delete;
  ShowingCleanup& operator=(const ShowingCleanup&) = delete;

 private:
  tk::Interp& interp_;
  std::shared_ptr<Showing> showing_;
};

}  // namespace

bool InstrumentSelectorApp::show_kontakt_restart_dialog() {
  auto showing = std::make_shared<Showing>();
  ShowingCleanup cleanup(root, showing);
  auto command = [this, showing](std::string_view prefix, std::function<void()> body) {
    std::string name = root.make_command(prefix, [body = std::move(body)](const std::vector<tk::Obj>&) {
      body();
      return tk::Obj();
    });
    showing->commands.push_back(name);
    return name;
  };

  // Each showing gets a window path of its own, so a late tick of an earlier
  // showing can never mistake a later window for its own.
  const std::string win = showing->win = never_used_window_path("kontakt_restart");
  open_secondary_window(root, win, T.at("kontakt_restart_title"), [&] { set_app_icon(win); }, "560x305",
                        kBackground);

  // Every answer stores the preference first, then closes the dialog.
  auto answer = [this, showing](bool go_on) {
    save_reopen_preference();
    showing->continue_update = go_on;
    root.call({"destroy", showing->win});
  };
  const std::string cancel = command("restart_cancel", [answer] { answer(false); });
  const std::string continue_update = command("restart_continue", [answer] { answer(true); });
  const std::string save_preference = command("restart_save_preference", [this] { save_reopen_preference(); });

  const std::string container = win + ".container";
  root.call({"frame", container, "-background", kBackground});
  root.call({"pack", container, "-fill", "both", "-expand", 1, "-padx", 28, "-pady", 24});

  const std::string title_label = container + ".title";
  root.call({"label", title_label, "-text", T.at("kontakt_restart_title"), "-background", kBackground, "-foreground",
             "#222222", "-font", bold_font(16), "-anchor", "w"});
  root.call({"pack", title_label, "-fill", "x", "-pady", pads(0, 12)});

  showing->msg_label = container + ".message";
  root.call({"label", showing->msg_label, "-text", countdown_message(T, showing->seconds_left), "-background",
             kBackground, "-foreground", "#333333", "-font", regular_font(11), "-justify", "left", "-anchor", "w",
             "-wraplength", 500});
  root.call({"pack", showing->msg_label, "-fill", "x", "-pady", pads(0, 16)});

  const std::string reopen_check = container + ".reopen";
  root.call({"checkbutton",
             reopen_check,
             "-text",
             T.at("reopen_varenta"),
             "-variable",
             reopen_varenta_after_update.name(),
             "-command",
             save_preference,
             "-background",
             kBackground,
             "-foreground",
             "#222222",
             "-activebackground",
             kBackground,
             "-activeforeground",
             "#222222",
             "-font",
             regular_font(10),
             "-anchor",
             "w"});
  root.call({"pack", reopen_check, "-fill", "x", "-pady", pads(0, 18)});

  const std::string button_row = container + ".buttons";
  root.call({"frame", button_row, "-background", kBackground});
  root.call({"pack", button_row, "-side", "bottom", "-fill", "x"});

  const std::string cancel_btn = button_row + ".cancel";
  root.call({"ttk::button", cancel_btn, "-text", T.at("kontakt_cancel"), "-command", cancel});
  root.call({"pack", cancel_btn, "-side", "right", "-padx", pads(8, 0)});

  const std::string update_btn = button_row + ".update";
  root.call({"ttk::button", update_btn, "-text", T.at("kontakt_update"), "-command", continue_update});
  root.call({"pack", update_btn, "-side", "right"});

  // One tick: each schedules the next only after it has run.
  showing->countdown = command("restart_countdown", [this, showing, answer] {
    if (!root.to_bool(root.call({"winfo", "exists", showing->win}))) return;
    showing->tick_timer.clear();
    showing->seconds_left -= 1;
    if (showing->seconds_left <= 0) {
      answer(true);
      return;
    }
    root.call({showing->msg_label, "configure", "-text", countdown_message(T, showing->seconds_left)});
    showing->tick_timer = root.call({"after", kTickMilliseconds, showing->countdown}).str();
  });

  root.call({"wm", "protocol", win, "WM_DELETE_WINDOW", cancel});
  showing->tick_timer = root.call({"after", kTickMilliseconds, showing->countdown}).str();

  root.call({"tkwait", "window", win});
  return showing->continue_update;
}

}  // namespace mirelo
