/*
 * Drives the selector table of a shown app through the harness. Double clicks and toggles flip
 * group marks in piano_vars, and the table is then rebuilt from the catalogue. The total label
 * sums the marked groups, and the Update button is packed only while the marks differ from what is
 * installed. Categories are chosen through the listbox's <<ListboxSelect>> event, which sets the
 * groups the table shows.
 */
#include <gtest/gtest.h>

#include "app/instrument_selector_app.h"
#include "catalogue/sizes.h"
#include "tests/support/app_harness.h"

namespace mirelo::testing {
namespace {

// Group names in catalogue order, the order the table's rows follow.
std::vector<std::string> groups() { return PIANO_GROUPS.keys(); }

// The total label's text as the app is expected to write it.
std::string total_text(std::int64_t bytes) { return "Selected total: " + format_size(bytes); }

class SelectorTable : public ::testing::Test {
 protected:
  // English, with the first group installed; the window is on screen.
  explicit SelectorTable(std::vector<std::string> installed = {groups()[0]}) : h(state_with("en", installed)) {
    // The window must be on screen for double clicks to land on rows and for the button's mapped
    // state to mean anything.
    h.show();
  }

  InstrumentSelectorApp& app() { return h.app(); }
  std::string tree() { return *app().selector_tree; }
  std::vector<std::string> row(const std::string& id) {
    return list_of(h.interp(), h.interp().call({tree(), "item", id, "-values"}));
  }
  std::vector<std::string> row_ids() { return list_of(h.interp(), h.interp().call({tree(), "children", ""})); }
  std::string total_label() { return h.tk.cget(*app().selector_total_label, "-text"); }
  bool update_button_shown() {
    // h.show() runs again before winfo ismapped so that the answer follows the latest pack or
    // unpack.
    h.show();
    return h.tk.call_str({"winfo", "ismapped", *app().download_btn}) == "1";
  }

  // Two clicks of the first button at the middle of `region` (a row id, or
  // "" for the heading row), close enough to make a double click.
  void double_click(const std::string& id) { h.double_click_row(tree(), id); }

  // Clears the listbox selection and selects index unless it is negative, then fires
  // <<ListboxSelect>> as a click would. An index of -1 leaves nothing selected.
  void choose_category(int index) {
    const std::string list = *app().category_listbox;
    h.interp().call({list, "selection", "clear", 0, "end"});
    if (index >= 0) h.interp().call({list, "selection", "set", index});
    h.interp().call({"event", "generate", list, "<<ListboxSelect>>"});
  }

  AppHarness h;
};

TEST_F(SelectorTable, DoubleClickTogglesTheRowUnderThePointer) {
  const std::string installed = groups()[0];
  const std::string other = groups()[3];
  const std::int64_t base = InstrumentSelectorApp::sum_group_sizes(PIANO_GROUPS.at(installed));
  const std::int64_t added = InstrumentSelectorApp::sum_group_sizes(PIANO_GROUPS.at(other));
  // The group starts unmarked and the total counts only the installed group, so Update is hidden.
  EXPECT_EQ(row(other)[0], "☐");
  EXPECT_EQ(row(other)[1], "");
  EXPECT_EQ(total_label(), total_text(base));
  EXPECT_FALSE(update_button_shown());

  double_click(other);
  EXPECT_TRUE(app().piano_vars.at(other).get());
  EXPECT_EQ(row(other),
            (std::vector<std::string>{"☑", "✓", other, PIANO_GROUPS.at(other)[0].format, format_size(added)}));
  EXPECT_EQ(total_label(), total_text(base + added));
  EXPECT_TRUE(update_button_shown());
  // The toggle leaves no row selected in the tree.
  EXPECT_EQ(h.tk.call_str({tree(), "selection"}), "");

  double_click(other);
  EXPECT_FALSE(app().piano_vars.at(other).get());
  EXPECT_EQ(row(other)[0], "☐");
  EXPECT_EQ(row(other)[1], "");
  EXPECT_EQ(total_label(), total_text(base));
  EXPECT_FALSE(update_button_shown());

  // Unmarking an installed group is a change as well.
  double_click(installed);
  // The total drops to 0, and Update shows because the marks now differ from what is installed.
  EXPECT_EQ(row(installed)[0], "☐");
  EXPECT_EQ(total_label(), total_text(0));
  EXPECT_TRUE(update_button_shown());
  // The Update button comes back at the end of the row of buttons.
  EXPECT_EQ(list_of(h.interp(), h.interp().call({"pack", "slaves", ".main.right.bottom.buttons"})).back(),
            *app().download_btn);
  // Packed again, the button has no horizontal padding.
  EXPECT_EQ(pack_info(h.interp(), *app().download_btn)["-padx"], "0");
}

TEST_F(SelectorTable, DoubleClickWithoutSelectedRowsDoesNothing) {
  // A sentinel in the total label shows whether the table was rebuilt.
  h.interp().call({*app().selector_total_label, "configure", "-text", "not rebuilt"});
  // A double click on the heading selects no row, so nothing toggles and the table is not rebuilt.
  double_click("");
  EXPECT_EQ(total_label(), "not rebuilt");
  EXPECT_EQ(h.tk.call_str({tree(), "selection"}), "");
  // Only the installed first group stays marked.
  for (const auto& [group, mark] : app().piano_vars) EXPECT_EQ(mark.get(), group == groups()[0]) << group;
}

TEST_F(SelectorTable, ToggleFlipsEverySelectedRowAndPassesOverOthers) {
  const std::string a = groups()[0];  // installed
  const std::string b = groups()[9];
  // A row whose id is not a group is selected along with two groups. apply_tree_toggle flips a and
  // b and passes over that row.
  h.interp().call({tree(), "insert", "", "end", "-id", "not a group", "-values", tk::Obj::list({"?"})});
  h.interp().call({tree(), "selection", "set", tk::Obj::list({a, b, "not a group"})});
  app().apply_tree_toggle();
  EXPECT_FALSE(app().piano_vars.at(a).get());
  EXPECT_TRUE(app().piano_vars.at(b).get());
  // Rebuilt from the catalogue: the foreign row is gone, nothing selected.
  EXPECT_EQ(row_ids(), groups());
  EXPECT_EQ(h.tk.call_str({tree(), "selection"}), "");
}

TEST_F(SelectorTable, SelectAllWhileClavinetIsShownMarksEveryGroup) {
  // Index 4 of the category list is Clavinet, counting All as 0.
  choose_category(4);
  ASSERT_EQ(app().current_selector_category, "Clavinet");
  ASSERT_EQ(row_ids().size(), 2u);
  // Mark all marks every group, not just the two shown, and the table stays filtered.
  h.interp().call({".main.right.bottom.buttons.mark_all", "invoke"});
  for (const auto& [group, mark] : app().piano_vars) EXPECT_TRUE(mark.get()) << group;
  ASSERT_EQ(row_ids().size(), 2u);
  for (const std::string& id : row_ids()) {
    EXPECT_EQ(PIANO_CATEGORY_MAP.at(id), "Clavinet");
    EXPECT_EQ(row(id)[0], "☑");
    EXPECT_EQ(row(id)[1], "✓");
  }
  // With every group marked, the total is the shipped catalogue's 5167 MB.
  EXPECT_EQ(app().get_selected_total_size(), mb_to_bytes(5167));
  EXPECT_EQ(total_label(), "Selected total: 5.05 GB");
  EXPECT_TRUE(update_button_shown());

  h.interp().call({".main.right.bottom.buttons.unmark_all", "invoke"});
  for (const auto& [group, mark] : app().piano_vars) EXPECT_FALSE(mark.get()) << group;
  EXPECT_EQ(row_ids().size(), 2u);
  EXPECT_EQ(total_label(), "Selected total: 0 B");
  EXPECT_TRUE(update_button_shown());  // the installed group is now unmarked
}

class SelectorTableNothingInstalled : public SelectorTable {
 protected:
  // With no group installed, an all-unmarked table matches what is installed.
  SelectorTableNothingInstalled() : SelectorTable({}) {}
};

TEST_F(SelectorTableNothingInstalled, UnselectAllWithNoMarksRebuildsWithoutChange) {
  h.interp().call({*app().selector_total_label, "configure", "-text", "not rebuilt"});
  // Unmarking with nothing marked still rebuilds the table, which replaces the sentinel with the
  // real total.
  app().unmark_all_selector();
  EXPECT_EQ(total_label(), "Selected total: 0 B");
  EXPECT_EQ(row_ids(), groups());
  EXPECT_FALSE(update_button_shown());
  app().mark_all_selector();
  EXPECT_TRUE(update_button_shown());
  app().unmark_all_selector();
  EXPECT_FALSE(update_button_shown());
}

TEST_F(SelectorTable, CategoriesShowTheirGroups) {
  struct Case {
    int index;
    const char* category;
    size_t rows;
  };
  // The six categories' row counts add to 18 (6 + 4 + 2 + 2 + 2 + 2), the count for All.
  for (const Case& c : {Case{1, "Grand Piano", 6}, Case{2, "Upright Piano", 4}, Case{3, "Electric Grand", 2},
                        Case{4, "Clavinet", 2}, Case{5, "Digital", 2}, Case{6, "Layer", 2}, Case{0, "All", 18}}) {
    SCOPED_TRACE(c.category);
    choose_category(c.index);
    EXPECT_EQ(app().current_selector_category, c.category);
    std::vector<std::string> ids = row_ids();
    EXPECT_EQ(ids.size(), c.rows);
    std::vector<std::string> in_order;  // the catalogue's order, filtered
    for (const std::string& group : groups()) {
      if (std::string(c.category) == "All" || PIANO_CATEGORY_MAP.at(group) == c.category) in_order.push_back(group);
    }
    EXPECT_EQ(ids, in_order);
  }

  // No selected entry: nothing changes. The entry already shown: rebuilt.
  choose_category(6);
  h.interp().call({*app().selector_total_label, "configure", "-text", "not rebuilt"});
  // An empty selection changes neither the category nor the table.
  choose_category(-1);
  EXPECT_EQ(app().current_selector_category, "Layer");
  EXPECT_EQ(total_label(), "not rebuilt");
  // Choosing the category already shown still rebuilds the table.
  choose_category(6);
  EXPECT_EQ(app().current_selector_category, "Layer");
  EXPECT_EQ(row_ids().size(), 2u);
  EXPECT_NE(total_label(), "not rebuilt");
}

TEST_F(SelectorTable, UnknownCategoryGivesAnEmptyTableThatStillFollowsTheMarks) {
  app().piano_vars.at(groups()[2]).set(true);
  // An unknown category matches no group, so the table is empty, yet the total and the button
  // still follow the marks.
  app().update_selector_table("Harpsichord");
  EXPECT_TRUE(row_ids().empty());
  EXPECT_EQ(app().current_selector_category, "All");  // the argument is not stored
  // The total is installed group 0 plus newly marked group 2.
  EXPECT_EQ(total_label(), total_text(InstrumentSelectorApp::sum_group_sizes(PIANO_GROUPS.at(groups()[0])) +
                                      InstrumentSelectorApp::sum_group_sizes(PIANO_GROUPS.at(groups()[2]))));
  EXPECT_TRUE(update_button_shown());
}

TEST_F(SelectorTable, VisibilityFollowsTheMappedStateOfTheButton) {
  // Without a button nothing happens.
  WidgetRef button = app().download_btn;
  // With download_btn empty, update_download_button_visibility does nothing, so the button stays
  // unpacked though a change is pending.
  app().download_btn = std::nullopt;
  app().piano_vars.at(groups()[1]).set(true);
  app().update_download_button_visibility();
  app().download_btn = button;
  EXPECT_EQ(h.tk.call_str({"winfo", "manager", *button}), "");
  // A pending change packs it once; the row of buttons keeps its order.
  app().update_download_button_visibility();
  // Calling twice while a change is pending packs the button only once.
  app().update_download_button_visibility();
  EXPECT_TRUE(update_button_shown());
  app().update_download_button_visibility();
  // The row of buttons holds four widgets, Update among them, not a second copy of it.
  EXPECT_EQ(list_of(h.interp(), h.interp().call({"pack", "slaves", ".main.right.bottom.buttons"})).size(), 4u);
  app().piano_vars.at(groups()[1]).set(false);
  // With the change undone, the button is unpacked again.
  app().update_download_button_visibility();
  EXPECT_EQ(h.tk.call_str({"winfo", "manager", *button}), "");
  EXPECT_FALSE(update_button_shown());
}

}  // namespace
}  // namespace mirelo::testing
