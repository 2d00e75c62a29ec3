/*
 * Checks the main window the application object builds: its widget tree, each widget's options and
 * pack placement, the table columns, the ttk styles, the texts of each language, the first fill of
 * the list and table, and the pixel layout of the shown window. expected_widgets gives the tree as
 * a table in creation order, which the first test walks widget by widget and then compares with
 * the children and pack order of each container. Further tests build the window while selecting
 * the "clam" theme fails, and press the close and about buttons.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "app/instrument_selector_app.h"
#include "catalogue/sizes.h"
#include "tests/support/app_harness.h"

namespace mirelo::testing {
namespace {

using Options = std::vector<std::pair<std::string, std::string>>;

// One expected widget: its path, its Tk class, options read back with cget, and pack options read
// back from pack info.
struct WidgetSpec {
  const char* path;
  const char* tk_class;
  Options options;  // read back with cget
  Options pack;     // read back from pack info; empty: not packed
};

// Gives the Tcl list form of a font, so {"Segoe UI", 15, "bold"} becomes "{Segoe UI} 15 bold", the
// string cget returns.
std::string font(std::initializer_list<tk::Obj> parts) { return tk::Obj::list(parts).str(); }

// The widget tree of the main window in creation order, without the texts
// of the current language (checked per language below).
std::vector<WidgetSpec> expected_widgets() {
  const std::string bold15 = font({"Segoe UI", 15, "bold"});
  // Order matters: within each parent, the entries must match the order winfo children reports,
  // which is creation order.
  return {
      {".main", "Frame", {{"-bg", "#d9d7db"}}, {{"-fill", "both"}, {"-expand", "1"}, {"-padx", "18"}, {"-pady", "14"}}},
      {".main.left",
       "Frame",
       {{"-bg", "#d9d7db"}, {"-width", "180"}},
       {{"-side", "left"}, {"-fill", "y"}, {"-padx", "0 14"}, {"-pady", "0"}, {"-expand", "0"}}},
      {".main.right", "Frame", {{"-bg", "#eceaec"}}, {{"-side", "right"}, {"-fill", "both"}, {"-expand", "1"}}},
      {".main.left.module",
       "TCombobox",
       {{"-values", "Piano Synth Organ"},
        {"-state", "readonly"},
        {"-width", "18"},
        {"-font", font({"Segoe UI", 11, "bold"})},
        {"-style", "MireloModule.TCombobox"},
        {"-justify", "center"}},
       {{"-side", "top"}, {"-anchor", "w"}, {"-fill", "x"}, {"-pady", "0 12"}, {"-padx", "0"}}},
      {".main.left.heading",
       "Label",
       {{"-bg", "#d9d7db"}, {"-fg", "#222222"}, {"-font", bold15}},
       {{"-side", "top"}, {"-anchor", "w"}, {"-pady", "0 8"}, {"-fill", "none"}}},
      {".main.left.categories",
       "Listbox",
       {{"-font", font({"Segoe UI", 13})},
        {"-bg", "#f3f3f3"},
        {"-fg", "#222222"},
        {"-bd", "0"},
        {"-highlightthickness", "0"},
        {"-activestyle", "none"},
        {"-selectbackground", "#ffffff"},
        {"-selectforeground", "#222222"},
        {"-height", "12"}},
       {{"-side", "top"}, {"-fill", "x"}, {"-pady", "0"}}},
      {".main.right.header",
       "Frame",
       {{"-bg", "#eceaec"}},
       {{"-side", "top"}, {"-fill", "x"}, {"-padx", "14"}, {"-pady", "14 0"}}},
      {".main.right.header.title",
       "Label",
       {{"-bg", "#eceaec"}, {"-fg", "#222222"}, {"-font", bold15}},
       {{"-side", "left"}, {"-anchor", "w"}}},
      {".main.right.header.about",
       "Button",
       {{"-bg", "#eceaec"},
        {"-activebackground", "#eceaec"},
        {"-bd", "0"},
        {"-relief", "flat"},
        {"-highlightthickness", "0"},
        {"-cursor", "hand2"},
        {"-image", ""},
        {"-text", "Mirelo"},
        {"-font", font({"Segoe UI", 9, "bold"})}},
       {{"-side", "right"}, {"-anchor", "e"}}},
      {".main.right.table",
       "Frame",
       {{"-bg", "#eceaec"}},
       {{"-side", "top"}, {"-fill", "both"}, {"-expand", "1"}, {"-padx", "14"}, {"-pady", "8 0"}}},
      {".main.right.table.tree",
       "Treeview",
       {{"-columns", "cache inst name format size"},
        {"-show", "headings"},
        {"-height", "16"},
        {"-style", "Selector.Treeview"},
        {"-yscrollcommand", ".main.right.table.yscroll set"}},
       {{"-side", "left"}, {"-fill", "both"}, {"-expand", "1"}}},
      {".main.right.table.yscroll",
       "TScrollbar",
       {{"-orient", "vertical"}, {"-command", ".main.right.table.tree yview"}},
       {{"-side", "right"}, {"-fill", "y"}, {"-expand", "0"}}},
      {".main.right.bottom",
       "Frame",
       {{"-bg", "#eceaec"}},
       {{"-side", "top"}, {"-fill", "x"}, {"-padx", "14"}, {"-pady", "8 12"}}},
      {".main.right.bottom.buttons", "Frame", {{"-bg", "#eceaec"}}, {{"-side", "left"}, {"-fill", "none"}}},
      {".main.right.bottom.buttons.mark_all", "TButton", {}, {{"-side", "left"}, {"-padx", "0 8"}}},
      {".main.right.bottom.buttons.unmark_all", "TButton", {}, {{"-side", "left"}, {"-padx", "0 8"}}},
      {".main.right.bottom.buttons.close",
       "TButton",
       {{"-command", "destroy ."}},
       {{"-side", "left"}, {"-padx", "0 8"}}},
      {".main.right.bottom.buttons.update", "TButton", {}, {}},
      {".main.right.bottom.info", "Frame", {{"-bg", "#eceaec"}}, {{"-side", "right"}}},
      {".main.right.bottom.info.total",
       "Label",
       {{"-bg", "#eceaec"}, {"-fg", "#222222"}, {"-font", font({"Segoe UI", 10, "bold"})}},
       {{"-side", "left"}}},
  };
}

TEST(MainWindow, WidgetTreeOptionsAndPlacement) {
  AppHarness h(state_with("en"));
  tk::Interp& tk = h.interp();
  // The root window carries the same background as the left column.
  EXPECT_EQ(h.tk.cget(".", "-bg"), "#d9d7db");

  // Collects each parent's children in table order, for the comparison with winfo children further
  // down.
  std::map<std::string, std::vector<std::string>> children;
  for (const WidgetSpec& spec : expected_widgets()) {
    SCOPED_TRACE(spec.path);
    // ASSERT stops the case at once, since options read from a widget of the wrong class would
    // tell nothing.
    ASSERT_EQ(h.tk.call_str({"winfo", "class", spec.path}), spec.tk_class);
    children[h.tk.call_str({"winfo", "parent", spec.path})].push_back(spec.path);
    for (const auto& [option, value] : spec.options) EXPECT_EQ(h.tk.cget(spec.path, option), value) << option;
    // An empty pack list means the widget must not be managed at all; this holds only for the
    // Update button.
    if (spec.pack.empty()) {
      EXPECT_EQ(h.tk.call_str({"winfo", "manager", spec.path}), "");
      continue;
    }
    // Looking up a missing option in info yields an empty string, so an option pack does not
    // report fails the comparison.
    std::map<std::string, std::string> info = pack_info(tk, spec.path);
    for (const auto& [option, value] : spec.pack) EXPECT_EQ(info[option], value) << option;
  }
  // Creation order is stacking order; each container holds exactly these.
  for (const auto& [parent, expected] : children) {
    SCOPED_TRACE(parent);
    EXPECT_EQ(list_of(tk, tk.call({"winfo", "children", parent})), expected);
  }
  // Packing order within each container (the Update button is out).
  EXPECT_EQ(list_of(tk, tk.call({"pack", "slaves", ".main.right.bottom.buttons"})),
            (std::vector<std::string>{".main.right.bottom.buttons.mark_all", ".main.right.bottom.buttons.unmark_all",
                                      ".main.right.bottom.buttons.close"}));
  EXPECT_EQ(list_of(tk, tk.call({"pack", "slaves", ".main.right.table"})),
            (std::vector<std::string>{".main.right.table.tree", ".main.right.table.yscroll"}));
  // Propagation is off in the left column, so its width of 180 holds no matter what its children
  // request.
  EXPECT_EQ(h.tk.call_str({"pack", "propagate", ".main.left"}), "0");

  // The attributes name the widgets.
  InstrumentSelectorApp& app = h.app();
  EXPECT_EQ(app.module_combo, ".main.left.module");
  EXPECT_EQ(app.category_listbox, ".main.left.categories");
  EXPECT_EQ(app.about_btn, ".main.right.header.about");
  EXPECT_EQ(app.selector_tree, ".main.right.table.tree");
  EXPECT_EQ(app.download_btn, ".main.right.bottom.buttons.update");
  EXPECT_EQ(app.selector_total_label, ".main.right.bottom.info.total");
  // The combobox is bound to module_var, whose start value "Piano" it then shows.
  EXPECT_EQ(h.tk.cget(*app.module_combo, "-textvariable"), app.module_var.name());
  EXPECT_EQ(h.tk.call_str({*app.module_combo, "get"}), "Piano");
  // Without an icon file beside the program there are no icon images.
  EXPECT_FALSE(app.icon_image || app.icon_button_image || app.icon_about_image);
}

TEST(MainWindow, TableColumnsAndStyles) {
  AppHarness h(state_with("en"));
  const std::string tree = *h.app().selector_tree;
  struct Column {
    const char* id;
    const char* width;
    const char* anchor;
  };
  for (const Column& c : {Column{"cache", "55", "center"}, Column{"inst", "45", "center"}, Column{"name", "340", "w"},
                          Column{"format", "80", "center"}, Column{"size", "110", "center"}}) {
    SCOPED_TRACE(c.id);
    EXPECT_EQ(h.tk.call_str({tree, "column", c.id, "-width"}), c.width);
    EXPECT_EQ(h.tk.call_str({tree, "column", c.id, "-anchor"}), c.anchor);
    // Headings keep the toolkit's anchor; columns keep their stretching.
    EXPECT_EQ(h.tk.call_str({tree, "heading", c.id, "-anchor"}), "center");
    EXPECT_EQ(h.tk.call_str({tree, "column", c.id, "-stretch"}), "1");
  }

  EXPECT_EQ(h.tk.call_str({"ttk::style", "theme", "use"}), "clam");
  struct Setting {
    const char* style;
    const char* option;
    std::string value;
  };
  const Setting settings[] = {
      {"Selector.Treeview", "-background", "#f7f7f7"},
      {"Selector.Treeview", "-fieldbackground", "#f7f7f7"},
      {"Selector.Treeview", "-foreground", "#222222"},
      {"Selector.Treeview", "-rowheight", "28"},
      {"Selector.Treeview", "-borderwidth", "0"},
      {"Selector.Treeview", "-relief", "flat"},
      {"Selector.Treeview", "-font", font({"Segoe UI", 13})},
      {"Selector.Treeview.Heading", "-background", "#dfdde0"},
      {"Selector.Treeview.Heading", "-foreground", "#222222"},
      {"Selector.Treeview.Heading", "-font", font({"Segoe UI", 10, "bold"})},
      {"Selector.Treeview.Heading", "-relief", "flat"},
      {"MireloModule.TCombobox", "-fieldbackground", "#5E7893"},
      {"MireloModule.TCombobox", "-background", "#5E7893"},
      {"MireloModule.TCombobox", "-foreground", "#ffffff"},
      {"MireloModule.TCombobox", "-bordercolor", "#4D647B"},
      {"MireloModule.TCombobox", "-lightcolor", "#5E7893"},
      {"MireloModule.TCombobox", "-darkcolor", "#4D647B"},
      {"MireloModule.TCombobox", "-arrowcolor", "#000000"},
      {"MireloModule.TCombobox", "-arrowsize", "16"},
      {"MireloModule.TCombobox", "-padding", "4"},
  };
  for (const Setting& s : settings) {
    EXPECT_EQ(h.tk.call_str({"ttk::style", "configure", s.style, s.option}), s.value) << s.style << " " << s.option;
  }
  // The only map entry of the table style is the background of selected rows.
  EXPECT_EQ(h.tk.call_str({"ttk::style", "map", "Selector.Treeview"}), "-background {selected #d8d8d8}");
  std::map<std::string, std::string> combo_map;
  std::vector<std::string> items =
      list_of(h.interp(), h.interp().call({"ttk::style", "map", "MireloModule.TCombobox"}));
  // The style map comes back as a flat list of option and value pairs, folded pairwise into a map;
  // the i + 1 bound skips a last item that has no value.
  for (size_t i = 0; i + 1 < items.size(); i += 2) combo_map[items[i]] = items[i + 1];
  EXPECT_EQ(combo_map, (std::map<std::string, std::string>{{"-fieldbackground", "readonly #5E7893"},
                                                           {"-background", "readonly #5E7893"},
                                                           {"-foreground", "readonly #ffffff"},
                                                           {"-selectbackground", "readonly #5E7893"},
                                                           {"-selectforeground", "readonly #ffffff"}}));
}

TEST(MainWindow, TextsInEachLanguage) {
  for (const char* language : {"pt", "en", "es"}) {
    SCOPED_TRACE(language);
    AppHarness h(state_with(language));
    const TextTable& texts = LANG_TEXTS.at(language);
    const std::string tree = *h.app().selector_tree;
    for (const char* column : {"cache", "inst", "name", "format", "size"}) {
      // Each column heading shows the text of its own key in the current table.
      EXPECT_EQ(h.tk.call_str({tree, "heading", column, "-text"}), texts.at(column));
    }
    EXPECT_EQ(h.tk.cget(".main.left.heading", "-text"), texts.at("category"));
    EXPECT_EQ(h.tk.cget(".main.right.header.title", "-text"), texts.at("sound_library"));
    EXPECT_EQ(h.tk.cget(".main.right.bottom.buttons.mark_all", "-text"), texts.at("mark_all"));
    EXPECT_EQ(h.tk.cget(".main.right.bottom.buttons.unmark_all", "-text"), texts.at("unmark_all"));
    EXPECT_EQ(h.tk.cget(".main.right.bottom.buttons.close", "-text"), texts.at("close"));
    EXPECT_EQ(h.tk.cget(*h.app().download_btn, "-text"), texts.at("update"));
    // The about button reads "Mirelo" in every language.
    EXPECT_EQ(h.tk.cget(".main.right.header.about", "-text"), "Mirelo");
  }
}

TEST(MainWindow, FirstFillAfterStart) {
  const std::vector<std::string> groups = PIANO_GROUPS.keys();
  // The first and the sixth catalogue groups are recorded as installed.
  AppHarness h(state_with("en", {groups[0], groups[5]}));
  tk::Interp& tk = h.interp();
  const std::string list = *h.app().category_listbox;
  // Read before any event is handled: the list exports its selection, and
  // another program on the display (a parallel test) may take it away.
  EXPECT_EQ(h.tk.call_str({list, "curselection"}), "0");
  // Showing the window only after the selection was read.
  h.show();
  // The category list begins with "All", followed by the Piano categories.
  EXPECT_EQ(list_of(tk, tk.call({list, "get", 0, "end"})),
            (std::vector<std::string>{"All", "Grand Piano", "Upright Piano", "Electric Grand", "Clavinet", "Digital",
                                      "Layer"}));
  // The table has one row per group, named by the group, in catalogue order.
  EXPECT_EQ(list_of(tk, tk.call({*h.app().selector_tree, "children", ""})), groups);
  // The total adds the sizes of the two installed groups only and is shown through format_size
  // after the English label text.
  const std::int64_t total = InstrumentSelectorApp::sum_group_sizes(PIANO_GROUPS.at(groups[0])) +
                             InstrumentSelectorApp::sum_group_sizes(PIANO_GROUPS.at(groups[5]));
  EXPECT_EQ(h.tk.cget(*h.app().selector_total_label, "-text"), "Selected total: " + format_size(total));
  // With no pending changes the Update button is neither mapped nor managed.
  EXPECT_EQ(h.tk.call_str({"winfo", "ismapped", *h.app().download_btn}), "0");
  EXPECT_EQ(h.tk.call_str({"winfo", "manager", *h.app().download_btn}), "");
}

TEST(MainWindow, LayoutOfTheResultingWindow) {
  AppHarness h(state_with("en"));
  h.show();
  auto geometry = [&](const std::string& widget) {
    return std::vector<std::string>{h.tk.call_str({"winfo", "x", widget}), h.tk.call_str({"winfo", "y", widget}),
                                    h.tk.call_str({"winfo", "width", widget}),
                                    h.tk.call_str({"winfo", "height", widget})};
  };
  // Worked layout: the window is 1120x650 and .main has padding 18 and 14, so it sits at 18,14 and
  // measures 1120-36=1084 by 650-28=622; the right panel starts at 180+14=194 and is 1084-194=890
  // wide.
  EXPECT_EQ(geometry(".main"), (std::vector<std::string>{"18", "14", "1084", "622"}));
  EXPECT_EQ(geometry(".main.left"), (std::vector<std::string>{"0", "0", "180", "622"}));
  EXPECT_EQ(geometry(".main.right"), (std::vector<std::string>{"194", "0", "890", "622"}));
  // Children of the left column are stretched or squeezed to its width.
  EXPECT_EQ(h.tk.call_str({"winfo", "width", ".main.left.module"}), "180");
  EXPECT_EQ(h.tk.call_str({"winfo", "width", ".main.left.categories"}), "180");
  // The header has 14 pixels of padding on each side, so it starts at 14 and is 890-28=862 wide.
  EXPECT_EQ(h.tk.call_str({"winfo", "x", ".main.right.header"}), "14");
  EXPECT_EQ(h.tk.call_str({"winfo", "y", ".main.right.header"}), "14");
  EXPECT_EQ(h.tk.call_str({"winfo", "width", ".main.right.header"}), "862");
  // The bottom bar ends 12 pixels above the panel's lower edge.
  const long long bottom_y = std::stoll(h.tk.call_str({"winfo", "y", ".main.right.bottom"}));
  const long long bottom_h = std::stoll(h.tk.call_str({"winfo", "height", ".main.right.bottom"}));
  // The lower padding of 12 in "8 12" leaves that gap under the bottom bar.
  EXPECT_EQ(bottom_y + bottom_h, 622 - 12);
}

TEST(MainWindow, BuiltWithEveryStyleWhenTheThemeCannotBeSelected) {
  TempDir dir;
  TkSession tk;
  tk::Interp& interp = tk.interp();
  // Selecting "clam" fails in this interpreter; every other style call works.
  interp.call({"rename", "ttk::style", "::mirelo::test_real_style"});
  interp.create_command("::ttk::style", [&interp](const std::vector<tk::Obj>& args) {
    if (args.size() == 3 && args[0].str() == "theme" && args[1].str() == "use" && args[2].str() == "clam") {
      throw std::runtime_error("no such theme");
    }
    tk::Argv forwarded{"::mirelo::test_real_style"};
    forwarded.insert(forwarded.end(), args.begin(), args.end());
    return interp.call(forwarded);
  });
  {
    // Built directly rather than through AppHarness, inside its own scope, so "." can be destroyed
    // while the object still exists.
    InstrumentSelectorApp app(interp, state_with("en"), dir / "sys_cache.dat");
    // The theme stays a different one, yet every style setting and the 18 table rows are still
    // made.
    EXPECT_NE(tk.call_str({"ttk::style", "theme", "use"}), "clam");
    EXPECT_EQ(tk.call_str({"ttk::style", "configure", "Selector.Treeview", "-rowheight"}), "28");
    EXPECT_EQ(tk.call_str({"ttk::style", "map", "Selector.Treeview"}), "-background {selected #d8d8d8}");
    EXPECT_EQ(tk.call_str({"ttk::style", "configure", "MireloModule.TCombobox", "-arrowsize"}), "16");
    EXPECT_EQ(list_of(interp, interp.call({*app.selector_tree, "children", ""})).size(), 18u);
    interp.call({"destroy", "."});
  }
}

TEST(MainWindow, CloseButtonEndsWithoutSaving) {
  AppHarness h(state_with("en", {PIANO_GROUPS.keys()[1]}));
  h.show();
  // Marking all groups leaves changes pending, yet the close button still destroys the window
  // without writing the state file and without any message box.
  h.app().mark_all_selector();
  h.interp().call({".main.right.bottom.buttons.close", "invoke"});
  // No .main command is left, so the widget tree is gone.
  EXPECT_EQ(h.tk.call_str({"info", "commands", ".main"}), "");
  EXPECT_FALSE(std::filesystem::exists(h.app().state_file));
  EXPECT_TRUE(h.tk.boxes.empty());
}

TEST(MainWindow, AboutButtonWithoutIconOpensTheAboutWindow) {
  AppHarness h(state_with("en"));
  // The about window is the toplevel .about1, with its title in the current language.
  h.interp().call({*h.app().about_btn, "invoke"});
  EXPECT_EQ(h.tk.call_str({"winfo", "class", ".about1"}), "Toplevel");
  EXPECT_EQ(h.tk.call_str({"wm", "title", ".about1"}), "About Mirelo");
}

}  // namespace
}  // namespace mirelo::testing
