/*
 * Checks the About window that the application opens: the toplevel's class, parent, title, size,
 * background, transient owner and local grab, then every widget's class, options and pack
 * settings, in each language and with or without the icon. expected_widgets builds the
 * specification list in creation order, and expect_about_window walks that list against the live
 * Tk interpreter through the harness. The tests open the window either by calling
 * show_about_window or by invoking the about button. The icon case reruns the tests matching
 * AboutWindowInProgramCopy in a copy of the program that has the icon file beside it, and that
 * test skips itself anywhere else.
 */
#include <gtest/gtest.h>

#include "app/instrument_selector_app.h"
#include "catalogue/settings.h"
#include "tests/support/app_harness.h"
#include "tests/support/program_copy.h"

namespace mirelo::testing {
namespace {

// Builds a Tk list from mixed text and number parts and returns its string form, so a family name
// with a space stays one element and the result compares directly with what cget -font gives back.
std::string font(std::initializer_list<tk::Obj> parts) { return tk::Obj::list(parts).str(); }

// One expected widget: its path below the window, its Tk class, the cget options it must have and
// the pack settings it must be placed with.
struct AboutWidget {
  std::string path;  // below the window
  const char* tk_class;
  std::vector<std::pair<std::string, std::string>> options;
  std::vector<std::pair<std::string, std::string>> pack;
};

// The About window's widgets in creation order, in `language`.
std::vector<AboutWidget> expected_widgets(const std::string& language, bool with_icon) {
  // at() throws for an unknown language or a missing key, so a missing translation fails the test
  // with an exception instead of being compared with an empty text.
  const TextTable& texts = LANG_TEXTS.at(language);
  std::vector<AboutWidget> widgets = {
      {".container",
       "Frame",
       {{"-bg", "#f4f4f4"}},
       {{"-fill", "both"}, {"-expand", "1"}, {"-padx", "24"}, {"-pady", "24"}}},
      {".container.title_row", "Frame", {{"-bg", "#f4f4f4"}}, {{"-fill", "x"}, {"-pady", "4 18"}, {"-side", "top"}}},
  };
  // The icon label is created between the title row and the name label, so it is inserted here and
  // not appended later; the child-order check in expect_about_window relies on this order.
  if (with_icon) {
    widgets.push_back(
        {".container.title_row.icon", "Label", {{"-bg", "#f4f4f4"}}, {{"-side", "left"}, {"-padx", "0 12"}}});
  }
  std::vector<AboutWidget> rest = {
      {".container.title_row.name",
       "Label",
       {{"-text", "Mirelo"}, {"-bg", "#f4f4f4"}, {"-fg", "#222222"}, {"-font", font({"Segoe UI", 28, "bold"})}},
       {{"-side", "left"}, {"-padx", "0"}}},
      {".container.info",
       "Frame",
       {{"-bg", "#ffffff"}, {"-bd", "0"}, {"-highlightthickness", "1"}, {"-highlightbackground", "#dddddd"}},
       {{"-fill", "x"}, {"-pady", "0 18"}, {"-side", "top"}}},
      {".container.info.version",
       "Label",
       {{"-text", texts.at("version") + ": 1.0.0"},
        {"-bg", "#ffffff"},
        {"-fg", "#222222"},
        {"-font", font({"Segoe UI", 12, "bold"})},
        {"-anchor", "w"}},
       {{"-fill", "x"}, {"-padx", "16"}, {"-pady", "14 6"}}},
      {".container.developer_caption",
       "Label",
       {{"-text", texts.at("developer")},
        {"-bg", "#f4f4f4"},
        {"-fg", "#666666"},
        {"-font", font({"Segoe UI", 10, "bold"})}},
       {{"-side", "top"}, {"-pady", "2"}, {"-fill", "none"}, {"-anchor", "center"}}},
      {".container.developer",
       "Label",
       {{"-text", DEVELOPER_NAME}, {"-bg", "#f4f4f4"}, {"-fg", "#222222"}, {"-font", font({"Segoe UI", 15, "bold"})}},
       {{"-side", "top"}, {"-pady", "0 14"}}},
      {".container.copyright",
       "Label",
       {{"-text", COPYRIGHT_TEXT}, {"-bg", "#f4f4f4"}, {"-fg", "#555555"}, {"-font", font({"Segoe UI", 10})}},
       {{"-side", "top"}, {"-pady", "0 18"}}},
      {".container.close",
       "TButton",
       {{"-text", texts.at("close")}},
       {{"-side", "top"}, {"-padx", "0"}, {"-pady", "0"}, {"-fill", "none"}, {"-anchor", "center"}, {"-expand", "0"}}},
  };
  widgets.insert(widgets.end(), rest.begin(), rest.end());
  return widgets;
}

// Expects the window at path win; with_icon adds the icon label to the expected widgets and checks
// its image.
void expect_about_window(AppHarness& h, const std::string& win, const std::string& language, bool with_icon) {
  tk::Interp& tk = h.interp();
  h.show();
  EXPECT_EQ(h.tk.call_str({"winfo", "class", win}), "Toplevel");
  EXPECT_EQ(h.tk.call_str({"winfo", "parent", win}), ".");
  EXPECT_EQ(h.tk.call_str({"wm", "title", win}), LANG_TEXTS.at(language).at("about_title"));
  // Width and height are joined into one string so that a failure shows both dimensions at once.
  EXPECT_EQ(h.tk.call_str({"winfo", "width", win}) + "x" + h.tk.call_str({"winfo", "height", win}), "420x360");
  EXPECT_EQ(h.tk.call_str({"wm", "resizable", win}), "0 0");
  EXPECT_EQ(h.tk.cget(win, "-bg"), "#f4f4f4");
  EXPECT_EQ(h.tk.call_str({"wm", "transient", win}), ".");
  // A local grab held by the about window keeps the rest of the application from taking input
  // while it is open.
  EXPECT_EQ(h.tk.call_str({"grab", "current"}), win);
  EXPECT_EQ(h.tk.call_str({"grab", "status", win}), "local");

  // Maps each parent path, as Tk reports it, to the expected children in specification order.
  std::map<std::string, std::vector<std::string>> children;
  for (const AboutWidget& spec : expected_widgets(language, with_icon)) {
    const std::string path = win + spec.path;
    SCOPED_TRACE(path);
    // ASSERT_EQ returns from expect_about_window, so a missing or wrongly typed widget stops the
    // remaining widget checks and the child-order check.
    ASSERT_EQ(h.tk.call_str({"winfo", "class", path}), spec.tk_class);
    children[h.tk.call_str({"winfo", "parent", path})].push_back(path);
    for (const auto& [option, value] : spec.options) EXPECT_EQ(h.tk.cget(path, option), value) << option;
    // operator[] on the result gives an empty string for an option pack does not report, so a
    // missing setting fails against its expected value instead of throwing.
    std::map<std::string, std::string> info = pack_info(tk, path);
    for (const auto& [option, value] : spec.pack) EXPECT_EQ(info[option], value) << option;
  }
  for (const auto& [parent, expected] : children) {
    // Compares each parent's whole child list, so an extra widget or one created out of order
    // fails as well as a missing one.
    EXPECT_EQ(list_of(tk, tk.call({"winfo", "children", parent})), expected) << parent;
  }
  if (with_icon) {
    EXPECT_EQ(h.tk.cget(win + ".container.title_row.icon", "-image"), *h.app().icon_about_image);
  }
}

// Each language gets a new harness, which is why the window is expected at .about1 every time.
TEST(AboutWindow, InEachLanguageWithoutTheIcon) {
  for (const char* language : {"pt", "en", "es"}) {
    SCOPED_TRACE(language);
    AppHarness h(state_with(language));
    h.show();
    h.app().show_about_window();
    expect_about_window(h, ".about1", language, false);
    // No message box is recorded, so opening the window without the icon file beside the program
    // raises no error.
    EXPECT_TRUE(h.tk.boxes.empty());
  }
}

TEST(AboutWindow, CloseButtonAndCloseBoxBothCloseIt) {
  AppHarness h(state_with("en"));
  h.show();
  tk::Interp& tk = h.interp();
  // A copy of the in-memory state taken before any opening, compared at the end to show that the
  // About window changes nothing.
  const StateDocument before = h.app().state_data;

  tk.call({*h.app().about_btn, "invoke"});
  tk.call({".about1.container.close", "invoke"});
  EXPECT_EQ(h.tk.call_str({"winfo", "exists", ".about1"}), "0");
  EXPECT_EQ(h.tk.call_str({"grab", "current"}), "");

  // The close box runs the window's delete protocol.
  tk.call({*h.app().about_btn, "invoke"});
  expect_about_window(h, ".about1", "en", false);
  // wm protocol returns the script bound to WM_DELETE_WINDOW, and uplevel #0 runs it at global
  // level, as a click on the close box would.
  tk.call({"uplevel", "#0", tk.call({"wm", "protocol", ".about1", "WM_DELETE_WINDOW"})});
  EXPECT_EQ(h.tk.call_str({"winfo", "exists", ".about1"}), "0");
  EXPECT_EQ(h.tk.call_str({"grab", "current"}), "");

  // Opening it again gives a new, identical window; nothing was changed.
  tk.call({*h.app().about_btn, "invoke"});
  expect_about_window(h, ".about1", "en", false);
  EXPECT_EQ(h.app().state_data, before);
  // The state file is never created, so opening and closing the About window writes nothing to
  // disk.
  EXPECT_FALSE(std::filesystem::exists(h.app().state_file));
}

TEST(AboutWindow, WithTheIcon) {
  const std::string icon = read_file(std::string(MIRELO_SOURCE_DIR) + "/resources/mirelo_icon.png");
  // Runs only the tests matching the filter, in a copy of the program with the icon file named
  // mirelo_icon.png placed beside it.
  ProcessRun run = run_in_program_copy("AboutWindowInProgramCopy.*", {{"mirelo_icon.png", icon}});
  EXPECT_TRUE(copy_passed(run)) << run.output;
}

TEST(AboutWindowInProgramCopy, InEachLanguage) {
  // Outside such a copy the icon is not present, so the test skips instead of failing.
  if (!in_program_copy()) GTEST_SKIP() << "runs in a copy of the program with the icon beside it";
  for (const char* language : {"pt", "en", "es"}) {
    SCOPED_TRACE(language);
    AppHarness h(state_with(language));
    h.show();
    h.interp().call({*h.app().about_btn, "invoke"});
    expect_about_window(h, ".about1", language, true);
    EXPECT_EQ(h.interp().call({"image", "width", *h.app().icon_about_image}).str(), "52");
  }
}

}  // namespace
}  // namespace mirelo::testing
