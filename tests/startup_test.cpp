// Start-up of the real program: the state file's error boxes, the main
// window and the exit statuses. The boxes and the window are closed with
// real clicks, on the test program's own display.
#include <gtest/gtest.h>

#include <filesystem>

#include "catalogue/texts.h"
#include "tests/support/private_display.h"
#include "tests/support/program_run.h"
#include "tests/support/temp_dir.h"
#include "tests/support/tk_session.h"
#include "tests/support/user_input.h"

namespace mirelo::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Path of the start-up message box in the program's Tk interpreter; its text label and OK button
// are its .msg and .ok children.
const char* kBox = ".__tk__messagebox";

class Startup : public ::testing::Test {
 protected:
  // Hides this test session's own root window, so only the program's windows are on the display.
  Startup() { tk.interp().call({"wm", "withdraw", "."}); }
  fs::path state_file() const { return home / "Library" / "Application Support" / "VarentaPro" / "sys_cache.dat"; }
  // Runs the program, by default the built binary, with HOME set to the temporary home, so
  // state_file() is the file it looks for.
  std::unique_ptr<ProgramRun> start(const fs::path& program = MIRELO_BINARY) {
    return std::make_unique<ProgramRun>(program, std::map<std::string, std::optional<std::string>>{
                                                     {"HOME", home.path().string()}});
  }
  // The start-up box: its title and message, then closed as a user would.
  std::pair<std::string, std::string> answer_box(ProgramRun& run) {
    EXPECT_TRUE(run.find_interp(tk, 10s));
    // The box must be mapped before its title and text are read, or they may not exist yet.
    EXPECT_TRUE(run.wait_for(tk, {"winfo", "ismapped", kBox}, "1", 10s));
    std::string title = run.send(tk, {"wm", "title", kBox});
    std::string message = run.send(tk, {std::string(kBox) + ".msg", "cget", "-text"});
    // While the box is up, the main window stays withdrawn.
    EXPECT_EQ(run.send(tk, {"wm", "state", "."}), "withdrawn");
    UserInput(run, tk).click(std::string(kBox) + ".ok");
    return {title, message};
  }

  TempDir home;
  // Members start in declaration order, so the private display is set up before tk is made.
  const std::string& display = use_private_display();
  TkSession tk;
};

TEST_F(Startup, WithoutAStateFileOneBoxAndStatusZero) {
  auto run = start();
  auto [title, message] = answer_box(*run);
  EXPECT_EQ(title, "Erro");
  EXPECT_EQ(message, "A Varenta Pro não está instalada no seu PC.");
  EXPECT_EQ(run->wait_exit(10s), 0);
  EXPECT_EQ(run->stderr_text(), "");
}

TEST_F(Startup, AnUnreadableStateFileShowsWhyInPortuguese) {
  // Cut-off JSON. The box still speaks Portuguese, though the file asks for English, and the
  // reason follows the fixed head.
  write_file(state_file(), "{\"language\": \"en\", \"pianos\": ");
  auto run = start();
  auto [title, message] = answer_box(*run);
  EXPECT_EQ(title, "Erro");
  const std::string head = "O arquivo sys_cache.dat foi encontrado, mas não pôde ser lido.\n\n";
  // rfind at position 0 tests for a prefix; the next check asks for a reason after the head.
  EXPECT_EQ(message.rfind(head, 0), 0u) << message;
  EXPECT_GT(message.size(), head.size());
  EXPECT_EQ(run->wait_exit(10s), 0);
}

TEST_F(Startup, AReadableStateFileOpensTheMainWindowInItsLanguage) {
  for (const char* language : {"pt", "en", "es"}) {
    SCOPED_TRACE(language);
    const TextTable& texts = LANG_TEXTS.at(language);
    write_file(state_file(), std::string("{\"language\": \"") + language + "\"}");
    auto run = start();
    ASSERT_TRUE(run->find_interp(tk, 10s));
    // The table being viewable shows that the main window has been built.
    EXPECT_TRUE(run->wait_for(tk, {"winfo", "viewable", ".main.right.table.tree"}, "1", 10s));
    EXPECT_EQ(run->send(tk, {"wm", "title", "."}), "Mirelo ZTR v1.0.0");
    EXPECT_EQ(run->send(tk, {"winfo", "width", "."}), "1120");
    EXPECT_EQ(run->send(tk, {"winfo", "height", "."}), "650");
    EXPECT_EQ(run->send(tk, {"wm", "resizable", "."}), "0 0");
    EXPECT_EQ(run->send(tk, {".main.right.header.title", "cget", "-text"}), texts.at("sound_library"));
    EXPECT_EQ(run->send(tk, {".main.left.heading", "cget", "-text"}), texts.at("category"));
    EXPECT_EQ(run->send(tk, {".main.right.bottom.buttons.mark_all", "cget", "-text"}), texts.at("mark_all"));
    // Nothing is selected at start, so the total fills the size placeholder with 0 B.
    EXPECT_EQ(run->send(tk, {".main.right.bottom.info.total", "cget", "-text"}),
              fill_placeholder(texts.at("selected_total"), "size", "0 B"));
    const std::string close = ".main.right.bottom.buttons.close";
    EXPECT_EQ(run->send(tk, {close, "cget", "-text"}), texts.at("close"));
    UserInput(*run, tk).click(close);
    EXPECT_EQ(run->wait_exit(10s), 0);
    EXPECT_EQ(run->stderr_text(), "");
    // Nothing is written at the end.
    EXPECT_EQ(read_file(state_file()), std::string("{\"language\": \"") + language + "\"}");
  }
}

TEST_F(Startup, AnErrorThatEscapesEndsWithStatusOne) {
  // The state folder's path is too long for the system to test.
  auto run = std::make_unique<ProgramRun>(
      MIRELO_BINARY,
      std::map<std::string, std::optional<std::string>>{{"HOME", (home / std::string(5000, 'h')).string()}});
  // A home path with a 5000-character component makes loading the state file fail outside the
  // boxes. The program then exits with 1 and names that step on stderr.
  EXPECT_EQ(run->wait_exit(10s), 1);
  const std::string diagnostic = run->stderr_text();
  EXPECT_NE(diagnostic.find("loading the state file"), std::string::npos) << diagnostic;
}

TEST_F(Startup, TheStateFileBesideTheProgramIsFoundThroughALink) {
  TempDir program_dir, link_dir;
  fs::copy_file(MIRELO_BINARY, program_dir / "mirelo");
  // A copied file may not keep its execute bit, so the owner is given all rights.
  fs::permissions(program_dir / "mirelo", fs::perms::owner_all);
  fs::create_symlink(program_dir / "mirelo", link_dir / "mirelo");
  // The state file sits beside the real program, not beside the link, and the state folder holds
  // no file yet.
  write_file(program_dir / "sys_cache.dat", "{}");
  {
    auto run = start(link_dir / "mirelo");
    ASSERT_TRUE(run->find_interp(tk, 10s));
    EXPECT_TRUE(run->wait_for(tk, {"wm", "title", "."}, "Mirelo ZTR v1.0.0", 10s));
    // Destroying the root window ends the program, so the command is sent without waiting for an
    // answer.
    run->send_async(tk, {"destroy", "."});
    EXPECT_EQ(run->wait_exit(10s), 0);
  }
  // The state folder's file comes first, even when it cannot be read.
  write_file(state_file(), "not json");
  // The earlier run ended with its block before this one starts.
  auto run = start(link_dir / "mirelo");
  auto [title, message] = answer_box(*run);
  EXPECT_EQ(title, "Erro");
  EXPECT_EQ(message.rfind("O arquivo sys_cache.dat foi encontrado", 0), 0u) << message;
  EXPECT_EQ(run->wait_exit(10s), 0);
}

}  // namespace
}  // namespace mirelo::testing
