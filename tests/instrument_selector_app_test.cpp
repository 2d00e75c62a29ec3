/*
 * Tests how the application object reads its state document when it is built: the language and its
 * text table, one installed mark per catalogue group, the reopen preference and the other start
 * values. Each test takes a document from state_with, changes or erases one key, builds an
 * AppHarness on it and reads the object's public fields. Values are judged by their truth, not by
 * their type: empty, zero and null entries count as false and any other entry as true, in the
 * manner of JSON truthiness. Building the object never writes the state file.
 */
#include "app/instrument_selector_app.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "tests/support/app_harness.h"

namespace mirelo::testing {
namespace {

// The first key of PIANO_GROUPS in its iteration order, used as the one group whose entry each
// case varies.
std::string first_group() { return PIANO_GROUPS.begin()->first; }

TEST(InstrumentSelectorApp, LanguageChoosesTheTextTable) {
  struct Case {
    StateDocument language;  // null: no key
    const char* lang;
  };
  // Only the exact lowercase codes "en", "es" and "pt" choose their own table; any other text,
  // including "EN" and "fr", and a missing key, all end on "pt".
  const Case cases[] = {{"en", "en"}, {"es", "es"}, {"pt", "pt"}, {"fr", "pt"}, {"EN", "pt"}, {nullptr, "pt"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.language.dump());
    StateDocument document = state_with("pt");
    if (c.language.is_null()) {
      document.erase("language");
    } else {
      document["language"] = c.language;
    }
    AppHarness h(document);
    EXPECT_EQ(h.app().lang, c.lang);
    // Compared by address: T must refer to the table held in LANG_TEXTS itself, not to a copy of
    // it.
    EXPECT_EQ(&h.app().T, &LANG_TEXTS.at(c.lang));
    // The window title is the same in every language.
    EXPECT_EQ(h.tk.call_str({"wm", "title", "."}), "Mirelo ZTR v1.0.0");
  }
}

TEST(InstrumentSelectorApp, MainWindowIsFixedAt1120By650) {
  AppHarness h(state_with("en"));
  h.show();
  EXPECT_EQ(h.tk.call_str({"wm", "resizable", "."}), "0 0");
  EXPECT_EQ(h.tk.call_str({"winfo", "width", "."}), "1120");
  EXPECT_EQ(h.tk.call_str({"winfo", "height", "."}), "650");
  EXPECT_EQ(h.tk.call_str({"wm", "geometry", "."}).rfind("1120x650+", 0), 0u);
}

TEST(InstrumentSelectorApp, MarksAndSavedStateTakeTheTruthOfEachEntry) {
  struct Case {
    const char* what;
    StateDocument value;  // discarded: the group is left out of pianos
    bool installed;
  };
  // Truth of each entry: false, null, 0, 0.0, "", [] and {} give false, as does a missing group;
  // any non-empty text (even "false"), any non-zero number and any non-empty array or object give
  // true.
  const Case cases[] = {
      {"true", true, true},
      {"false", false, false},
      {"null", nullptr, false},
      {"zero", 0, false},
      {"zero point zero", 0.0, false},
      {"empty text", "", false},
      {"text", "yes", true},
      {"text false", "false", true},
      {"number", 7, true},
      {"negative", -1, true},
      {"empty array", StateDocument::array(), false},
      {"array", StateDocument::array({0}), true},
      {"empty object", StateDocument::object(), false},
      {"object", StateDocument{{"a", 0}}, true},
      {"missing", StateDocument::value_t::discarded, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    StateDocument document = state_with("en");
    if (c.value.is_discarded()) {
      document["pianos"].erase(first_group());
    } else {
      document["pianos"][first_group()] = c.value;
    }
    AppHarness h(document);
    // The saved mark and the checkbox variable must both take the same truth value.
    EXPECT_EQ(h.app().saved_pianos_from_dat.at(first_group()), c.installed);
    EXPECT_EQ(h.app().piano_vars.at(first_group()).get(), c.installed);
  }
}

TEST(InstrumentSelectorApp, OneMarkPerCatalogueGroupWhateverPianosHolds) {
  // keys() gives the catalogue order, the order both maps of the app must follow.
  const std::vector<std::string> catalogue_order = PIANO_GROUPS.keys();
  // Indexes up to 17 assume the catalogue holds at least 18 groups.
  std::vector<std::string> installed = {catalogue_order[2], catalogue_order[7], catalogue_order[17]};

  // Foreign names are left in the document and not taken over; the order of
  // pianos does not matter.
  StateDocument document = state_with("en");
  StateDocument pianos = StateDocument::object();
  pianos["Not A Group"] = true;
  // The groups are written in reverse, after a foreign name, so a match with catalogue_order shows
  // the app follows the catalogue and not the document.
  for (auto it = catalogue_order.rbegin(); it != catalogue_order.rend(); ++it) {
    pianos[*it] = std::find(installed.begin(), installed.end(), *it) != installed.end();
  }
  document["pianos"] = pianos;
  AppHarness h(document);
  InstrumentSelectorApp& app = h.app();
  EXPECT_EQ(app.piano_vars.keys(), catalogue_order);
  EXPECT_EQ(app.saved_pianos_from_dat.keys(), catalogue_order);
  for (const std::string& group : catalogue_order) {
    const bool expected = std::find(installed.begin(), installed.end(), group) != installed.end();
    EXPECT_EQ(app.saved_pianos_from_dat.at(group), expected) << group;
    EXPECT_EQ(app.piano_vars.at(group).get(), expected) << group;
  }
  // The foreign name stays in state_data even though no mark is made for it.
  EXPECT_TRUE(app.state_data["pianos"].contains("Not A Group"));
  // Right after loading, the marks equal the saved values, so nothing is pending and the update
  // button is not managed by any geometry manager.
  EXPECT_FALSE(app.has_pending_changes());
  EXPECT_EQ(h.tk.call_str({"winfo", "manager", *app.download_btn}), "");

  // pianos that is not an object, or missing: nothing installed.
  for (StateDocument odd : {StateDocument::array({first_group()}), StateDocument(3), StateDocument(first_group()),
                            StateDocument(StateDocument::value_t::discarded)}) {
    SCOPED_TRACE(odd.dump());
    // state_with is given one installed group, but its pianos is then replaced by an odd value or
    // erased, so every mark must still come out false.
    StateDocument other = state_with("en", {first_group()});
    if (odd.is_discarded()) {
      other.erase("pianos");
    } else {
      other["pianos"] = odd;
    }
    AppHarness oh(other);
    // Even with pianos unusable, both maps still hold every catalogue group.
    EXPECT_EQ(oh.app().saved_pianos_from_dat.keys(), catalogue_order);
    for (const auto& [group, saved] : oh.app().saved_pianos_from_dat) EXPECT_FALSE(saved) << group;
    for (const auto& [group, mark] : oh.app().piano_vars) EXPECT_FALSE(mark.get()) << group;
  }
}

TEST(InstrumentSelectorApp, ReopenPreferenceAndStartValues) {
  struct Case {
    StateDocument value;  // discarded: key absent
    bool reopen;
  };
  // An absent key defaults to true; otherwise truth decides, so 0 and null are false while 1 and
  // the text "no" are true.
  const Case cases[] = {{StateDocument::value_t::discarded, true},
                        {true, true},
                        {false, false},
                        {0, false},
                        {nullptr, false},
                        {1, true},
                        {"no", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value.dump());
    StateDocument document = state_with("en");
    if (c.value.is_discarded()) {
      document.erase("reopen_varenta_after_update");
    } else {
      document["reopen_varenta_after_update"] = c.value;
    }
    AppHarness h(document);
    InstrumentSelectorApp& app = h.app();
    EXPECT_EQ(app.reopen_varenta_after_update.get(), c.reopen);
    // Start values that do not depend on the document: the Piano module, the "All" category, no
    // module change in progress and no progress window widgets.
    EXPECT_EQ(app.module_var.get(), "Piano");
    EXPECT_EQ(app.current_selector_category, "All");
    EXPECT_FALSE(app._handling_module_change);
    EXPECT_FALSE(app.progress_win || app.progress_label || app.progress_percent_label || app.progress_bar);
    // The document is the one handed over, and nothing is written.
    EXPECT_EQ(app.state_data, document);
    EXPECT_EQ(app.state_file, h.dir / "sys_cache.dat");
    // The state path is sys_cache.dat in the harness folder, and building the object does not
    // create it.
    EXPECT_FALSE(std::filesystem::exists(app.state_file));
  }
}

}  // namespace
}  // namespace mirelo::testing
