// End to end: the About window and the coming-soon box of the module
// selector, in the real program, opened and closed with real clicks.
#include <gtest/gtest.h>

#include "catalogue/catalogue.h"
#include "catalogue/settings.h"
#include "tests/support/program_sandbox.h"

namespace mirelo::testing {
namespace {

using namespace std::chrono_literals;

const std::string kAbout = ".about1";

// Whether the first group is marked, as its row shows it.
std::string first_row_mark(ProgramSandbox& sandbox) {
  return sandbox.send({kMainTree, "set", PIANO_GROUPS.begin()->first, "cache"});
}

TEST(E2eWindows, TheAboutWindowHoldsTheInputUntilItIsClosed) {
  ProgramSandbox sandbox;
  sandbox.write_state("en", {});
  sandbox.start();

  sandbox.input().click(kAboutButton);
  ASSERT_TRUE(sandbox.wait_for({"winfo", "viewable", kAbout}, "1"));
  EXPECT_EQ(sandbox.send({"wm", "title", kAbout}), "About Mirelo");
  EXPECT_EQ(sandbox.send({kAbout + ".container.info.version", "cget", "-text"}), "Version: 1.0.0");
  EXPECT_EQ(sandbox.send({kAbout + ".container.developer", "cget", "-text"}), DEVELOPER_NAME);
  EXPECT_EQ(sandbox.send({kAbout + ".container.copyright", "cget", "-text"}), COPYRIGHT_TEXT);
  EXPECT_EQ(sandbox.send({"winfo", "width", kAbout}), "420");
  EXPECT_EQ(sandbox.send({"winfo", "height", kAbout}), "360");

  // The main window takes no clicks while the About window is open...
  const std::string mark_before = first_row_mark(sandbox);
  sandbox.input().click(kMarkAllButton);
  sandbox.send({"update"});
  EXPECT_EQ(first_row_mark(sandbox), mark_before);
  EXPECT_FALSE(sandbox.shown(kUpdateButton));

  // ...and takes them again once its Close button has closed it.
  sandbox.input().click(kAbout + ".container.close");
  ASSERT_TRUE(sandbox.wait_for({"winfo", "exists", kAbout}, "0"));
  sandbox.input().click(kMarkAllButton);
  EXPECT_TRUE(sandbox.wait_for({kMainTree, "set", PIANO_GROUPS.begin()->first, "cache"}, "☑"));
  EXPECT_TRUE(sandbox.wait_for({"winfo", "ismapped", kUpdateButton}, "1"));

  // A new About window opens as often as the user asks.
  sandbox.input().click(kAboutButton);
  EXPECT_TRUE(sandbox.wait_for({"winfo", "viewable", kAbout}, "1"));
  sandbox.input().click(kAbout + ".container.close");
  EXPECT_TRUE(sandbox.wait_for({"winfo", "exists", kAbout}, "0"));

  EXPECT_EQ(sandbox.close_main_window(), 0);
  EXPECT_EQ(sandbox.run().stderr_text(), "");
}

TEST(E2eWindows, ChoosingAnotherModuleShowsTheComingSoonBoxAndGoesBackToPiano) {
  ProgramSandbox sandbox;
  sandbox.write_state("es", {});
  sandbox.start();

  // The user opens the module list and picks "Synth".
  sandbox.input().click(kModuleCombo);
  const std::string list = std::string(kModuleCombo) + ".popdown.f.l";
  ASSERT_TRUE(sandbox.wait_for({"winfo", "viewable", list}, "1"));
  EXPECT_EQ(sandbox.send({list, "get", "1"}), "Synth");
  sandbox.input().click_list_entry(list, 1);

  const auto box = sandbox.wait_for_box();
  ASSERT_TRUE(box);
  EXPECT_EQ(box->title, "Próximamente");
  EXPECT_EQ(box->message, "Todavía no está disponible en esta versión de Mirelo.\nEstará disponible pronto.");
  // While the box is open the selector still shows the module just chosen.
  EXPECT_EQ(sandbox.send({kModuleCombo, "get"}), "Synth");

  sandbox.answer_box("ok");
  EXPECT_TRUE(sandbox.wait_for({kModuleCombo, "get"}, "Piano"));
  EXPECT_EQ(sandbox.send({"winfo", "exists", kMessageBox}), "0");

  // Choosing "Piano" shows nothing.
  sandbox.input().click(kModuleCombo);
  ASSERT_TRUE(sandbox.wait_for({"winfo", "viewable", list}, "1"));
  sandbox.input().click_list_entry(list, 0);
  ASSERT_TRUE(sandbox.wait_for({"winfo", "viewable", list}, "0"));
  EXPECT_FALSE(sandbox.wait_for_box(500ms));
  EXPECT_EQ(sandbox.send({kModuleCombo, "get"}), "Piano");

  EXPECT_EQ(sandbox.close_main_window(), 0);
}

}  // namespace
}  // namespace mirelo::testing
