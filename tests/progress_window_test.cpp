// The progress window, in a real Tk.
#include <gtest/gtest.h>

#include "app/instrument_selector_app.h"
#include "tests/support/close_box.h"
#include "tests/support/temp_dir.h"
#include "tests/support/tk_session.h"

namespace mirelo::testing {
namespace {

class ProgressWindowTest : public ::testing::Test {
 protected:
  // Reads one configured option of a widget as a string.
  std::string get(const std::string& widget, const std::string& option) { return tk.cget(widget, option); }
  // Splits a Tcl list value into the strings of its elements.
  std::vector<std::string> list(const tk::Obj& value) {
    std::vector<std::string> items;
    for (const auto& item : tk.interp().to_list(value)) items.push_back(item.str());
    return items;
  }
  std::vector<std::string> font(const std::string& widget) { return list(tk.interp().call({widget, "cget", "-font"})); }
  // One option of the widget's pack information.
  std::string pack_option(const std::string& widget, const std::string& option) {
    // pack info returns option and value pairs, so the loop steps by two. "(none)" stands for an
    // option the list lacks.
    const auto info = list(tk.interp().call({"pack", "info", widget}));
    for (size_t i = 0; i + 1 < info.size(); i += 2) {
      if (info[i] == option) return info[i + 1];
    }
    return "(none)";
  }
  // Reads -value as a number, so the check does not depend on how Tk formats it.
  double bar_value() { return tk.interp().to_double(tk.interp().call({*app.progress_bar, "cget", "-value"})); }
  bool exists(const std::string& window) { return tk.call_str({"winfo", "exists", window}) == "1"; }

  TempDir dir;
  TkSession tk;
  // Members are built in declaration order, so dir and tk exist before the app takes the
  // interpreter and the cache path.
  InstrumentSelectorApp app{tk.interp(), StateDocument{{"language", "en"}}, dir / "sys_cache.dat"};
};

TEST_F(ProgressWindowTest, OpensModalOverTheMainWindowWithItsWidgets) {
  EXPECT_FALSE(app.progress_win.has_value());
  app.open_progress_window();
  // update lets Tk map the window so that its real width and height can be read.
  tk.interp().update();
  ASSERT_TRUE(app.progress_win && app.progress_label && app.progress_bar && app.progress_percent_label);
  const std::string win = *app.progress_win;

  EXPECT_EQ(tk.call_str({"winfo", "class", win}), "Toplevel");
  EXPECT_EQ(tk.call_str({"winfo", "parent", win}), ".");
  EXPECT_EQ(tk.call_str({"wm", "title", win}), "Updating");
  // Only the size part of the geometry is checked; the position after "+" is not.
  EXPECT_EQ(tk.call_str({"wm", "geometry", win}).substr(0, 8), "360x150+");
  EXPECT_EQ(tk.call_str({"winfo", "width", win}), "360");
  EXPECT_EQ(tk.call_str({"winfo", "height", win}), "150");
  EXPECT_EQ(tk.call_str({"wm", "resizable", win}), "0 0");
  EXPECT_EQ(get(win, "-background"), "white");
  EXPECT_EQ(tk.call_str({"wm", "transient", win}), ".");
  // The progress window holds the grab, and a local one, which blocks only this application's
  // other windows.
  EXPECT_EQ(tk.call_str({"grab", "current"}), win);
  EXPECT_EQ(tk.call_str({"grab", "status", win}), "local");

  // The heading label has no field in the app, so it is taken from the packing order.
  const auto slaves = list(tk.interp().call({"pack", "slaves", win}));
  ASSERT_EQ(slaves.size(), 4u);
  const std::string heading = slaves[0];
  EXPECT_EQ(slaves[1], *app.progress_label);
  EXPECT_EQ(slaves[2], *app.progress_bar);
  EXPECT_EQ(slaves[3], *app.progress_percent_label);

  struct Label {
    std::string widget, text, foreground;
    std::vector<std::string> font;
    std::string pady;
  };
  // Fonts are compared as lists, so family, size and weight must all match. A pady of "18 8" means
  // 18 above and 8 below.
  for (const Label& l : std::vector<Label>{
           {heading, "Updating", "#1f1f1f", {"Segoe UI", "13", "bold"}, "18 8"},
           {*app.progress_label, "Preparing...", "#444444", {"Segoe UI", "10"}, "0 8"},
           {*app.progress_percent_label, "0%", "#444444", {"Segoe UI", "10", "bold"}, "0"},
       }) {
    EXPECT_EQ(tk.call_str({"winfo", "class", l.widget}), "Label") << l.widget;
    EXPECT_EQ(get(l.widget, "-text"), l.text) << l.widget;
    EXPECT_EQ(get(l.widget, "-background"), "white") << l.widget;
    EXPECT_EQ(get(l.widget, "-foreground"), l.foreground) << l.widget;
    EXPECT_EQ(font(l.widget), l.font) << l.widget;
    EXPECT_EQ(pack_option(l.widget, "-pady"), l.pady) << l.widget;
  }
  for (const std::string& widget : slaves) {
    EXPECT_EQ(pack_option(widget, "-side"), "top") << widget;
    EXPECT_EQ(pack_option(widget, "-anchor"), "center") << widget;
    EXPECT_EQ(pack_option(widget, "-padx"), "0") << widget;
  }

  const std::string bar = *app.progress_bar;
  EXPECT_EQ(tk.call_str({"winfo", "class", bar}), "TProgressbar");
  EXPECT_EQ(get(bar, "-length"), "280");
  EXPECT_EQ(get(bar, "-mode"), "determinate");
  EXPECT_EQ(get(bar, "-orient"), "horizontal");
  EXPECT_EQ(tk.interp().to_double(tk.interp().call({bar, "cget", "-maximum"})), 100.0);
  EXPECT_EQ(bar_value(), 0.0);
  EXPECT_EQ(pack_option(bar, "-pady"), "0 8");
}

TEST_F(ProgressWindowTest, ShowsTheStatusTextAndTheLimitedPercent) {
  app.open_progress_window();
  struct Case {
    double percent;
    double bar;
    std::string text;
  };
  // Each case gives the percent passed, the bar value and the label text. 42.9 drops to 42, -5 and
  // 150 are limited to 0 and 100, and 0.99 drops to 0.
  for (const Case& c : std::vector<Case>{{42.9, 42, "42%"}, {-5, 0, "0%"}, {150, 100, "100%"}, {100, 100, "100%"},
                                         {0.99, 0, "0%"}, {7, 7, "7%"}}) {
    // Brackets, braces and a dollar sign in the status must reach the label as plain text, not as
    // Tcl syntax.
    const std::string status = "Downloading [Grand] {x} $y " + std::to_string(c.percent);
    app.set_progress_ui(status, c.percent);
    EXPECT_EQ(get(*app.progress_label, "-text"), status);
    EXPECT_EQ(bar_value(), c.bar) << c.percent;
    EXPECT_EQ(get(*app.progress_percent_label, "-text"), c.text) << c.percent;
  }
  // A value that is no number changes nothing.
  app.set_progress_ui("not shown", std::nan(""));
  // The label keeps the last status, from the case 7, which std::to_string writes as 7.000000.
  EXPECT_EQ(get(*app.progress_label, "-text"), "Downloading [Grand] {x} $y 7.000000");
  EXPECT_EQ(get(*app.progress_percent_label, "-text"), "7%");
}

TEST_F(ProgressWindowTest, ClosingReleasesTheGrabAndLaterUpdatesAreSilent) {
  app.open_progress_window();
  const std::string win = *app.progress_win;
  app.close_progress_window();
  // Closing destroys the window, releases the grab and clears every stored widget path.
  EXPECT_FALSE(exists(win));
  EXPECT_EQ(tk.call_str({"grab", "current"}), "");
  EXPECT_FALSE(app.progress_win || app.progress_label || app.progress_bar || app.progress_percent_label);
  // An update after closing finds no window and must not throw or recreate it.
  EXPECT_NO_THROW(app.set_progress_ui("late", 50));
  EXPECT_FALSE(exists(win));
  EXPECT_NO_THROW(app.close_progress_window());
  EXPECT_FALSE(app.progress_win.has_value());

  // Opened again, then destroyed by other means.
  app.open_progress_window();
  tk.interp().call({"destroy", *app.progress_win});
  // When the window is destroyed outside the app, the update does nothing, but the stored path
  // stays until close_progress_window clears it.
  EXPECT_NO_THROW(app.set_progress_ui("late", 50));
  EXPECT_TRUE(app.progress_win.has_value());
  EXPECT_NO_THROW(app.close_progress_window());
  EXPECT_FALSE(app.progress_win || app.progress_label || app.progress_bar || app.progress_percent_label);

  // A missing widget alone is enough to change nothing.
  app.open_progress_window();
  // With only the percent label gone, set_progress_ui changes neither the status text nor the bar.
  tk.interp().call({"destroy", *app.progress_percent_label});
  app.set_progress_ui("partly gone", 30);
  EXPECT_EQ(get(*app.progress_label, "-text"), "Preparing...");
  EXPECT_EQ(bar_value(), 0.0);
  app.close_progress_window();
}

TEST_F(ProgressWindowTest, TheCloseBoxDoesNothing) {
  app.open_progress_window();
  // The close box sends the window manager's delete message. The progress window ignores it and
  // keeps the grab.
  press_close_box(tk.interp(), *app.progress_win);
  EXPECT_TRUE(exists(*app.progress_win));
  EXPECT_EQ(tk.call_str({"grab", "current"}), *app.progress_win);

  // The same message closes a window that keeps Tk's default handling.
  tk.interp().call({"toplevel", ".plain"});
  // Tk's default handling destroys .plain, which shows that the simulated message does close an
  // ordinary window.
  press_close_box(tk.interp(), ".plain");
  EXPECT_FALSE(exists(".plain"));
}

}  // namespace
}  // namespace mirelo::testing
