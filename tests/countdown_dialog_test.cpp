// The countdown dialog, in a real Tk under Xvfb. The dialog waits in a
// nested event loop, so each test schedules its steps before it opens it.
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <memory>
#include <optional>

#include "app/instrument_selector_app.h"
#include "catalogue/texts.h"
#include "host/countdown_text.h"
#include "tests/support/dialog_driver.h"
#include "tests/support/temp_dir.h"
#include "tests/support/tk_session.h"
#include "tests/support/write_counter.h"

namespace mirelo::testing {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// The application object of one test, its state file in a folder of its own.
struct DialogApp {
  // Builds the starting state in memory with the preference given, an empty piano map and an extra
  // "kept" key that the app does not own, then hands it to the app along with the path the app
  // writes to. The file itself is not created here.
  DialogApp(const std::string& language, bool reopen) {
    StateDocument document = StateDocument::object();
    document["pianos"] = StateDocument::object();
    document["install_path"] = "";
    document["language"] = language;
    document["reopen_varenta_after_update"] = reopen;
    document["kept"] = "other keys stay";
    app = std::make_unique<InstrumentSelectorApp>(tk.interp(), document, state_file);
  }

  // The preference in the state file; nothing while it was never written.
  std::optional<bool> saved_preference() const {
    // A missing file means the app never wrote. The "destroyed otherwise" answer relies on this
    // and expects nullopt.
    if (!fs::exists(state_file)) return std::nullopt;
    StateDocument written = parse_state_text(read_file(state_file));
    // Each read also checks that the write kept the unrelated key. A writer that saved only its
    // own keys would fail here.
    EXPECT_EQ(written.value("kept", ""), "other keys stay");
    return written.at("reopen_varenta_after_update").get<bool>();
  }

  tk::Interp& tcl() { return tk.interp(); }

  // Members are built in declaration order. state_file needs dir, writes needs state_file, and the
  // app, created in the constructor body, needs tk, so reordering these fields breaks
  // construction.
  TempDir dir;
  fs::path state_file = dir / "sys_cache.dat";
  WriteCounter writes{state_file};
  TkSession tk;
  std::unique_ptr<InstrumentSelectorApp> app;
};

// The dialog is on the screen with all its widgets laid out.
bool dialog_mapped(tk::Interp& tcl) {
  // countdown_dialog gives "" when no dialog exists. The empty check keeps winfo from being asked
  // about an empty path. The Update button is checked as well, since the toplevel can be mapped
  // before its children are laid out.
  const std::string win = countdown_dialog(tcl);
  return !win.empty() && tcl.to_bool(tcl.call({"winfo", "ismapped", win})) &&
         tcl.to_bool(tcl.call({"winfo", "ismapped", win + ".container.buttons.update"}));
}

// Turns the flat option/value list of "pack info" into a map. For example, "-in .w -side top"
// becomes {-in: .w, -side: top}. The i + 1 bound drops a trailing unpaired item.
std::map<std::string, std::string> pack_info(tk::Interp& tcl, const std::string& widget) {
  std::map<std::string, std::string> info;
  std::vector<tk::Obj> items = tcl.to_list(tcl.call({"pack", "info", widget}));
  for (size_t i = 0; i + 1 < items.size(); i += 2) info[items[i].str()] = items[i + 1].str();
  return info;
}

// Converts a Tcl list to plain strings so vectors compare directly in EXPECT_EQ.
std::vector<std::string> words(tk::Interp& tcl, const tk::Obj& list) {
  std::vector<std::string> result;
  for (const tk::Obj& item : tcl.to_list(list)) result.push_back(item.str());
  return result;
}

class CountdownDialogLanguage : public ::testing::TestWithParam<std::string> {};

TEST_P(CountdownDialogLanguage, ShowsTheWarningCountsDownAndGoesOnWithUpdate) {
  DialogApp d(GetParam(), true);
  tk::Interp& tcl = d.tcl();
  TkSession& tk = d.tk;
  const TextTable& T = texts_for(GetParam());
  bool stepped = false;

  // The action runs inside the dialog's nested loop once the predicate holds. stepped proves it
  // ran, because otherwise none of its expectations would count.
  when(
      tcl, [&] { return dialog_mapped(tcl); },
      [&] {
        stepped = true;
        const std::string win = countdown_dialog(tcl);
        const std::string container = win + ".container";
        const std::string title = container + ".title", message = container + ".message";
        const std::string reopen = container + ".reopen", buttons = container + ".buttons";
        const std::string cancel = buttons + ".cancel", update = buttons + ".update";

        // The window.
        EXPECT_EQ(tk.call_str({"wm", "title", win}), T.at("kontakt_restart_title"));
        EXPECT_EQ(tk.call_str({"winfo", "width", win}), "560");
        EXPECT_EQ(tk.call_str({"winfo", "height", win}), "305");
        EXPECT_EQ(tk.call_str({"wm", "resizable", win}), "0 0");
        EXPECT_EQ(tk.cget(win, "-background"), "#f4f4f4");
        // The dialog is transient for the main window, and its local grab keeps clicks from
        // reaching the rest of the app.
        EXPECT_EQ(tk.call_str({"wm", "transient", win}), ".");
        EXPECT_EQ(tk.call_str({"grab", "current"}), win);
        EXPECT_EQ(tk.call_str({"grab", "status", win}), "local");
        EXPECT_EQ(tk.call_str({"winfo", "toplevel", tk.call_str({"winfo", "parent", win})}), ".");

        // The widgets, their options and their packing.
        EXPECT_EQ(words(tcl, tcl.call({"pack", "slaves", win})), std::vector<std::string>{container});
        EXPECT_EQ(words(tcl, tcl.call({"pack", "slaves", container})),
                  (std::vector<std::string>{title, message, reopen, buttons}));
        EXPECT_EQ(words(tcl, tcl.call({"pack", "slaves", buttons})), (std::vector<std::string>{cancel, update}));
        struct Expected {
          std::string widget, widget_class;
          std::map<std::string, std::string> options, packing;
        };
        // The message starts at 59 before any tick. Cancel and Update are both packed on the
        // right, Cancel first, so Cancel is rightmost and its "8 0" padding is the gap between
        // them.
        const Expected expected[] = {
            {container,
             "Frame",
             {{"-background", "#f4f4f4"}},
             {{"-fill", "both"}, {"-expand", "1"}, {"-padx", "28"}, {"-pady", "24"}, {"-side", "top"}}},
            {title,
             "Label",
             {{"-text", T.at("kontakt_restart_title")},
              {"-background", "#f4f4f4"},
              {"-foreground", "#222222"},
              {"-font", "{Segoe UI} 16 bold"},
              {"-anchor", "w"}},
             {{"-fill", "x"}, {"-expand", "0"}, {"-padx", "0"}, {"-pady", "0 12"}, {"-side", "top"}}},
            {message,
             "Label",
             {{"-text", countdown_message(T, 59)},
              {"-background", "#f4f4f4"},
              {"-foreground", "#333333"},
              {"-font", "{Segoe UI} 11"},
              {"-justify", "left"},
              {"-anchor", "w"},
              {"-wraplength", "500"}},
             {{"-fill", "x"}, {"-expand", "0"}, {"-padx", "0"}, {"-pady", "0 16"}, {"-side", "top"}}},
            {reopen,
             "Checkbutton",
             {{"-text", T.at("reopen_varenta")},
              {"-variable", d.app->reopen_varenta_after_update.name()},
              {"-background", "#f4f4f4"},
              {"-foreground", "#222222"},
              {"-activebackground", "#f4f4f4"},
              {"-activeforeground", "#222222"},
              {"-font", "{Segoe UI} 10"},
              {"-anchor", "w"}},
             {{"-fill", "x"}, {"-expand", "0"}, {"-padx", "0"}, {"-pady", "0 18"}, {"-side", "top"}}},
            {buttons,
             "Frame",
             {{"-background", "#f4f4f4"}},
             {{"-fill", "x"}, {"-expand", "0"}, {"-padx", "0"}, {"-pady", "0"}, {"-side", "bottom"}}},
            {cancel,
             "TButton",
             {{"-text", T.at("kontakt_cancel")}},
             {{"-fill", "none"}, {"-padx", "8 0"}, {"-pady", "0"}, {"-side", "right"}}},
            {update,
             "TButton",
             {{"-text", T.at("kontakt_update")}},
             {{"-fill", "none"}, {"-padx", "0"}, {"-pady", "0"}, {"-side", "right"}}},
        };
        for (const Expected& e : expected) {
          EXPECT_EQ(tk.call_str({"winfo", "class", e.widget}), e.widget_class) << e.widget;
          for (const auto& [option, value] : e.options)
            EXPECT_EQ(tk.cget(e.widget, option), value) << e.widget << option;
          const auto packing = pack_info(tcl, e.widget);
          // packing.at throws if pack info lacks the option, which fails the test instead of
          // comparing against an empty value.
          for (const auto& [option, value] : e.packing) EXPECT_EQ(packing.at(option), value) << e.widget << option;
        }
        // The heading, the message and the check box one under the other, the
        // buttons along the bottom with Cancel rightmost.
        auto number = [&](std::initializer_list<tk::Obj> argv) { return tcl.to_int(tcl.call(argv)); };
        EXPECT_LT(number({"winfo", "y", title}), number({"winfo", "y", message}));
        EXPECT_LT(number({"winfo", "y", message}), number({"winfo", "y", reopen}));
        EXPECT_LT(number({"winfo", "y", reopen}), number({"winfo", "y", buttons}));
        // The button frame's bottom edge equals the container's height, so it sits flush with the
        // bottom.
        EXPECT_EQ(number({"winfo", "y", buttons}) + number({"winfo", "height", buttons}),
                  number({"winfo", "height", container}));
        EXPECT_LT(number({"winfo", "x", update}), number({"winfo", "x", cancel}));
        // Cancel's right edge equals the frame's width, so it touches the right side.
        EXPECT_EQ(number({"winfo", "x", cancel}) + number({"winfo", "width", cancel}),
                  number({"winfo", "width", buttons}));
        EXPECT_EQ(tk.call_str({"winfo", "ismapped", reopen}), "1");

        // The commands: the check box stores the preference, the close box cancels.
        const std::string cancel_command = tk.cget(cancel, "-command");
        // The window manager's close command is the same script as Cancel, so both behave
        // identically.
        EXPECT_EQ(tk.call_str({"wm", "protocol", win, "WM_DELETE_WINDOW"}), cancel_command);
        EXPECT_FALSE(tk.cget(reopen, "-command").empty());
        EXPECT_NE(tk.cget(update, "-command"), cancel_command);

        // One tick: 58 is shown; nothing is written.
        EXPECT_TRUE(fire_tick(tcl));
        EXPECT_EQ(tk.cget(message, "-text"), countdown_message(T, 58));
        EXPECT_EQ(d.writes.count(), 0);
        EXPECT_EQ(countdown_dialog(tcl), win);

        tcl.call({update, "invoke"});
      });

  const bool go_on = d.app->show_kontakt_restart_dialog();
  EXPECT_TRUE(stepped);
  EXPECT_TRUE(go_on);
  // Exactly one write, even though the preference stayed true: the answer itself stores it.
  EXPECT_EQ(d.writes.count(), 1);
  EXPECT_EQ(d.saved_preference(), true);
  // The showing left nothing behind.
  EXPECT_EQ(countdown_dialog(tcl), "");
  EXPECT_EQ(pending_tick(tcl), "");
  EXPECT_EQ(tk.call_str({"info", "commands", "::mirelo::restart_*"}), "");
  EXPECT_EQ(tk.call_str({"grab", "current"}), "");
  EXPECT_TRUE(tk.boxes.empty());
}

INSTANTIATE_TEST_SUITE_P(Languages, CountdownDialogLanguage, ::testing::Values("pt", "en", "es"));

// Each answer gets a fresh app starting with the preference true. The answer alone writes once;
// clicking the check box first adds an earlier write of false. Destroying the window writes
// nothing, so the file never appears.
TEST(CountdownDialog, EveryAnswerStoresThePreferenceOnce) {
  struct Answer {
    const char* name;
    bool click_check_box_first;
    std::function<void(tk::Interp&, const std::string& win)> act;
    bool go_on;
    int writes;
    std::optional<bool> saved;
  };
  // Returns a closure bound to one button name, so rows differ only in which button they invoke.
  auto invoke = [](const char* button) {
    return [button](tk::Interp& tcl, const std::string& win) {
      tcl.call({win + ".container.buttons." + button, "invoke"});
    };
  };
  auto close_box = [](tk::Interp& tcl, const std::string& win) {
    // Evaluates the script registered for WM_DELETE_WINDOW, doing what the window manager's close
    // box would run.
    tcl.call({tcl.call({"wm", "protocol", win, "WM_DELETE_WINDOW"}).str()});
  };
  // Destroys the window without going through any button or protocol script.
  auto destroy = [](tk::Interp& tcl, const std::string& win) { tcl.call({"destroy", win}); };
  const Answer answers[] = {
      {"Cancel", false, invoke("cancel"), false, 1, true},
      {"close box", false, close_box, false, 1, true},
      {"Update", false, invoke("update"), true, 1, true},
      {"check box, then Cancel", true, invoke("cancel"), false, 2, false},
      {"check box, then close box", true, close_box, false, 2, false},
      {"check box, then Update", true, invoke("update"), true, 2, false},
      {"destroyed otherwise", false, destroy, false, 0, std::nullopt},
  };
  for (const Answer& answer : answers) {
    // Labels every failure in this iteration with the answer's name.
    SCOPED_TRACE(answer.name);
    DialogApp d("en", true);
    tk::Interp& tcl = d.tcl();
    bool stepped = false;
    when(
        tcl, [&] { return dialog_mapped(tcl); },
        [&] {
          stepped = true;
          const std::string win = countdown_dialog(tcl);
          if (answer.click_check_box_first) {
            // Toggling from true to false writes immediately, once, and leaves the dialog open.
            tcl.call({win + ".container.reopen", "invoke"});
            EXPECT_FALSE(d.app->reopen_varenta_after_update.get());
            EXPECT_EQ(d.writes.count(), 1);
            EXPECT_EQ(d.saved_preference(), false);
            EXPECT_EQ(countdown_dialog(tcl), win);
          }
          answer.act(tcl, win);
          EXPECT_FALSE(tcl.to_bool(tcl.call({"winfo", "exists", win})));
          // A tick that comes after the close does nothing and schedules nothing.
          const int writes = d.writes.count();
          EXPECT_TRUE(fire_tick(tcl));
          EXPECT_EQ(d.writes.count(), writes);
          EXPECT_EQ(pending_tick(tcl), "");
        });
    const bool go_on = d.app->show_kontakt_restart_dialog();
    EXPECT_TRUE(stepped);
    EXPECT_EQ(go_on, answer.go_on);
    EXPECT_EQ(d.writes.count(), answer.writes);
    EXPECT_EQ(d.saved_preference(), answer.saved);
    EXPECT_EQ(pending_tick(tcl), "");
    EXPECT_EQ(d.tk.call_str({"info", "commands", "::mirelo::restart_*"}), "");
  }
}

// Starts with the preference false. The first ticks show 58 down to 1, and the 59th ends the
// dialog and stores false once.
TEST(CountdownDialog, GoesOnByItselfAfterTheLastTick) {
  DialogApp d("pt", false);
  tk::Interp& tcl = d.tcl();
  const TextTable& T = texts_for("pt");
  bool stepped = false;
  when(
      tcl, [&] { return dialog_mapped(tcl); },
      [&] {
        stepped = true;
        const std::string win = countdown_dialog(tcl);
        const std::string message = win + ".container.message";
        for (int shown = 58; shown >= 1; --shown) {
          ASSERT_TRUE(fire_tick(tcl)) << shown;
          ASSERT_EQ(d.tk.cget(message, "-text"), countdown_message(T, shown));
        }
        EXPECT_EQ(d.writes.count(), 0);
        const std::string tick = pending_tick(tcl);
        ASSERT_TRUE(fire_tick(tcl));  // the 59th
        EXPECT_FALSE(tcl.to_bool(tcl.call({"winfo", "exists", win})));
        EXPECT_EQ(d.writes.count(), 1);
        EXPECT_EQ(pending_tick(tcl), "");
        tcl.call({tick});
        EXPECT_EQ(d.writes.count(), 1);
        EXPECT_EQ(pending_tick(tcl), "");
      });
  EXPECT_TRUE(d.app->show_kontakt_restart_dialog());
  EXPECT_TRUE(stepped);
  EXPECT_EQ(d.writes.count(), 1);
  EXPECT_EQ(d.saved_preference(), false);
}

// The lower bound runs from before the call, allowing 50ms early. The upper bound runs from when
// the tick was first seen pending, so slow dialog construction does not count against it.
TEST(CountdownDialog, TheFirstTickComesOneSecondAfterOpening) {
  DialogApp d("es", true);
  tk::Interp& tcl = d.tcl();
  const TextTable& T = texts_for("es");
  using Clock = std::chrono::steady_clock;
  // From the call, and from the first look that found the dialog counting
  // (its tick pending): building the dialog, slow under a sanitizer on a
  // busy machine, lies before that look.
  Clock::duration first_tick{}, first_tick_after_counting{};
  std::optional<Clock::time_point> counting;
  const auto opened = Clock::now();
  when(
      tcl,
      [&] {
        const std::string win = countdown_dialog(tcl);
        if (win.empty()) return false;
        // Set only on the first poll that finds a tick pending; later polls keep that time.
        if (!counting && !pending_tick(tcl).empty()) counting = Clock::now();
        // True once the message shows 58, meaning the first tick has run.
        return d.tk.cget(win + ".container.message", "-text") == countdown_message(T, 58);
      },
      [&] {
        first_tick = Clock::now() - opened;
        if (counting) first_tick_after_counting = Clock::now() - *counting;
        tcl.call({countdown_dialog(tcl) + ".container.buttons.cancel", "invoke"});
      });
  EXPECT_FALSE(d.app->show_kontakt_restart_dialog());
  EXPECT_GE(first_tick, 950ms);
  ASSERT_TRUE(counting);
  EXPECT_LT(first_tick_after_counting, 1900ms);
}

}  // namespace
}  // namespace mirelo::testing
