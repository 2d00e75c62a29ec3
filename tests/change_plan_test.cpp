/*
 * Checks build_change_plan, which compares saved and newly marked group flags and lists the
 * resulting group records and file changes, and the application's wrapper, which feeds it the
 * catalogue, its saved state and its language. A small three-group catalogue covers a group with
 * .nkx and .nkc files, a group with one file and a group with none. describe joins each item's
 * fields with bars, so whole plans compare as string lists and a failure shows every field.
 */
#include "update/change_plan.h"

#include <gtest/gtest.h>

#include "app/instrument_selector_app.h"
#include "tests/support/temp_dir.h"
#include "tests/support/tk_session.h"

namespace mirelo::testing {
namespace {

// The fields follow the order name, on address, off address, size, format; the group with no files
// yields only its group record when it changes.
const PianoGroups kGroups = {
    {"Alpha Grand",
     {
         {"Alpha Close.nkx", "https://h/Alpha Close.nkx", "https://h/Alpha Close_off.nkx", 100, "L"},
         {"Alpha Hall.nkx", "https://h/Alpha Hall.nkx", "https://h/Alpha Hall_off.nkx", 200, "L"},
         {"Alpha Close.nkc", "https://h/Alpha Close.nkc", "https://h/Alpha Close_off.nkc", 0, "L"},
         {"Alpha Hall.nkc", "https://h/Alpha Hall.nkc", "https://h/Alpha Hall_off.nkc", 0, "L"},
     }},
    {"Beta Upright", {{"Beta.nkx", "https://h/Beta.nkx", "https://h/Beta_off.nkx", 50, "XL"}}},
    {"Gamma Empty", {}},
};

// insert_or_assign lets a later entry for the same group replace an earlier one.
GroupFlags flags(std::initializer_list<std::pair<std::string, bool>> entries) {
  GroupFlags result;
  for (const auto& [group, value] : entries) result.insert_or_assign(group, value);
  return result;
}

// Empty fields stay visible as adjacent bars, as in a group record, which has neither a file name
// nor an address.
std::string describe(const ChangeItem& item) {
  return item.type + "|" + item.group_name + "|" + item.display_name + "|" + item.name + "|" + item.action + "|" +
         item.url + "|" + std::to_string(item.size);
}

std::vector<std::string> describe(const std::vector<ChangeItem>& plan) {
  std::vector<std::string> lines;
  for (const auto& item : plan) lines.push_back(describe(item));
  return lines;
}

const TextTable& english() { return LANG_TEXTS.at("en"); }

TEST(ChangePlan, NothingChangedGivesAnEmptyPlan) {
  const GroupFlags saved = flags({{"Alpha Grand", true}, {"Beta Upright", false}, {"Gamma Empty", false}});
  EXPECT_TRUE(build_change_plan(kGroups, saved, saved, english()).empty());
  // A group the saved state lacks counts as not installed.
  EXPECT_TRUE(build_change_plan(kGroups, flags({}), flags({{"Alpha Grand", false}}), english()).empty());
}

TEST(ChangePlan, AGroupSwitchedOnOrOffGivesItsGroupRecordThenItsFiles) {
  const GroupFlags off = flags({{"Alpha Grand", false}, {"Beta Upright", false}, {"Gamma Empty", false}});
  const GroupFlags on = flags({{"Alpha Grand", true}, {"Beta Upright", false}, {"Gamma Empty", false}});
  // Switching a group on gives its group record, then each file in catalogue order with its on
  // address and size, all labelled "Downloading" with the group name.
  EXPECT_EQ(describe(build_change_plan(kGroups, off, on, english())),
            (std::vector<std::string>{
                "group_image_sync|Alpha Grand|Downloading Alpha Grand||on||0",
                "nkx|Alpha Grand|Downloading Alpha Grand|Alpha Close.nkx|on|https://h/Alpha Close.nkx|100",
                "nkx|Alpha Grand|Downloading Alpha Grand|Alpha Hall.nkx|on|https://h/Alpha Hall.nkx|200",
                "nkx|Alpha Grand|Downloading Alpha Grand|Alpha Close.nkc|on|https://h/Alpha Close.nkc|0",
                "nkx|Alpha Grand|Downloading Alpha Grand|Alpha Hall.nkc|on|https://h/Alpha Hall.nkc|0",
            }));
  // Switching it off uses the off addresses and the "Removing" label, but keeps each file's size.
  EXPECT_EQ(describe(build_change_plan(kGroups, on, off, english())),
            (std::vector<std::string>{
                "group_image_sync|Alpha Grand|Removing Alpha Grand||off||0",
                "nkx|Alpha Grand|Removing Alpha Grand|Alpha Close.nkx|off|https://h/Alpha Close_off.nkx|100",
                "nkx|Alpha Grand|Removing Alpha Grand|Alpha Hall.nkx|off|https://h/Alpha Hall_off.nkx|200",
                "nkx|Alpha Grand|Removing Alpha Grand|Alpha Close.nkc|off|https://h/Alpha Close_off.nkc|0",
                "nkx|Alpha Grand|Removing Alpha Grand|Alpha Hall.nkc|off|https://h/Alpha Hall_off.nkc|0",
            }));
}

TEST(ChangePlan, GroupsComeInCatalogueOrderWhateverTheOrderOfTheMarks) {
  // Alpha Grand and Gamma Empty are missing from the saved flags, so marking them counts as
  // switching them on.
  const GroupFlags saved = flags({{"Beta Upright", true}});  // the others missing
  const GroupFlags marks = flags({{"Gamma Empty", true}, {"Beta Upright", false}, {"Alpha Grand", true}});
  std::vector<std::string> kinds;
  for (const auto& item : build_change_plan(kGroups, saved, marks, english())) {
    kinds.push_back(item.type + " " + item.group_name + " " + item.action);
  }
  // Items follow catalogue order even though the marks list the groups in reverse.
  EXPECT_EQ(kinds, (std::vector<std::string>{
                       "group_image_sync Alpha Grand on", "nkx Alpha Grand on", "nkx Alpha Grand on",
                       "nkx Alpha Grand on", "nkx Alpha Grand on", "group_image_sync Beta Upright off",
                       "nkx Beta Upright off", "group_image_sync Gamma Empty on",  // no files: its group record alone
                   }));
}

TEST(ChangePlan, TheApplicationUsesTheCatalogueItsSavedStateAndItsLanguage) {
  TempDir dir;
  TkSession tk;
  // One group is saved as installed and the language is Spanish, so labels come from the Spanish
  // texts.
  StateDocument state = {{"pianos", {{"Brunswick Studio Grand", true}}}, {"install_path", dir.path().string()},
                         {"language", "es"}};
  InstrumentSelectorApp app(tk.interp(), state, dir / "sys_cache.dat");
  // Starting from the saved flags themselves gives a plan with no changes.
  GroupFlags marks = app.saved_pianos_from_dat;
  EXPECT_TRUE(app.build_changed_download_list(marks).empty());

  // at() throws for a group missing from the catalogue, so these names must exist there.
  marks.at("Brunswick Studio Grand") = false;
  marks.at("Aurelia Concert Grand") = true;
  const std::vector<ChangeItem> plan = app.build_changed_download_list(marks);
  const auto& aurelia = PIANO_GROUPS.at("Aurelia Concert Grand");
  const auto& brunswick = PIANO_GROUPS.at("Brunswick Studio Grand");
  // Each changed group contributes its group record plus one item for each of its files.
  ASSERT_EQ(plan.size(), 2 + aurelia.size() + brunswick.size());
  EXPECT_EQ(plan[0].display_name, LANG_TEXTS.at("es").at("downloading") + " Aurelia Concert Grand");
  EXPECT_EQ(plan[1].url, aurelia[0].url_on);
  EXPECT_EQ(plan[1].size, aurelia[0].size);
  // Skips the switched-on group's record and files, then the other group's record, landing on that
  // group's first file; this relies on the switched-on group coming first in the catalogue.
  const ChangeItem& removed = plan[1 + aurelia.size() + 1];
  EXPECT_EQ(removed.display_name, LANG_TEXTS.at("es").at("removing") + " Brunswick Studio Grand");
  EXPECT_EQ(removed.name, brunswick[0].name);
  EXPECT_EQ(removed.url, brunswick[0].url_off);
}

}  // namespace
}  // namespace mirelo::testing
