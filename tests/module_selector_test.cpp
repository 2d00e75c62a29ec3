/*
 * Tests the instrument selector's module combobox. Choosing a module other than Piano shows an
 * info box in the state's language, then sets both the combo and its variable back to Piano.
 * Choosing Piano shows no box. A helper drives each choice the way a user's pick would.
 */
#include <gtest/gtest.h>

#include "app/instrument_selector_app.h"
#include "tests/support/app_harness.h"

namespace mirelo::testing {
namespace {

void choose_module(AppHarness& h, const std::string& module) {
  const std::string combo = *h.app().module_combo;
  // Setting the combo text raises no event by itself, so the next line generates the selection
  // event by hand.
  h.interp().call({combo, "set", module});
  h.interp().call({"event", "generate", combo, "<<ComboboxSelected>>"});
}

TEST(ModuleSelector, OtherModulesAreComingSoonInEachLanguage) {
  for (const char* language : {"pt", "en", "es"}) {
    for (const char* module : {"Synth", "Organ"}) {
      SCOPED_TRACE(std::string(language) + " " + module);
      AppHarness h(state_with(language));
      const std::string combo = *h.app().module_combo;
      std::vector<std::string> shown_while_open;
      h.tk.on_box = [&](const RecordedBox&) {
        // Recorded inside the box callback, this captures the state while the box is open: the
        // combo and the variable both still hold the chosen module.
        shown_while_open = {h.tk.call_str({combo, "get"}), h.app().module_var.get()};
        EXPECT_TRUE(h.app()._handling_module_change);
        // A further selection while the box is open is ignored.
        h.interp().call({"event", "generate", combo, "<<ComboboxSelected>>"});
      };
      choose_module(h, module);
      ASSERT_EQ(h.tk.boxes.size(), 1u);
      EXPECT_EQ(h.tk.boxes[0].icon, "info");
      EXPECT_EQ(h.tk.boxes[0].title, LANG_TEXTS.at(language).at("soon_title"));
      EXPECT_EQ(h.tk.boxes[0].message, LANG_TEXTS.at(language).at("soon_msg"));
      EXPECT_EQ(h.tk.boxes[0].parent, "");
      EXPECT_EQ(shown_while_open, (std::vector<std::string>{module, module}));
      // Once the box has closed, both are back to Piano and the handling flag is cleared.
      EXPECT_EQ(h.tk.call_str({combo, "get"}), "Piano");
      EXPECT_EQ(h.app().module_var.get(), "Piano");
      EXPECT_FALSE(h.app()._handling_module_change);
    }
  }
}

TEST(ModuleSelector, PianoChangesNothing) {
  AppHarness h(state_with("en"));
  choose_module(h, "Piano");
  choose_module(h, "Piano");
  EXPECT_TRUE(h.tk.boxes.empty());
  EXPECT_EQ(h.app().module_var.get(), "Piano");
  // Back to "Piano" after a coming-soon box, then "Piano" again: one box.
  choose_module(h, "Organ");
  choose_module(h, "Piano");
  // Organ added the one box; the Piano that followed added none.
  EXPECT_EQ(h.tk.boxes.size(), 1u);
}

}  // namespace
}  // namespace mirelo::testing
