// End to end: pressing Update while Kontakt runs, in the real program. Fake
// tools on PATH stand in for the system's: `pgrep` always finds Kontakt,
// and, as on Linux, there is no `osascript`, so asking Kontakt to quit
// fails at once. The last test uses the system's own `pgrep` instead.
#include <unistd.h>

#include <gtest/gtest.h>

#include "catalogue/texts.h"
#include "host/platform_tools.h"
#include "host/process.h"
#include "tests/support/fake_tools.h"
#include "tests/support/program_sandbox.h"

namespace mirelo::testing {
namespace {

using namespace std::chrono_literals;

const std::string kDialog = ".kontakt_restart1";

class E2eKontakt : public ::testing::Test {
 protected:
  E2eKontakt() {
    tools.add("pgrep", {0});  // Kontakt runs
    tools.add("pkill", {0});
    tools.add(OPENER_TOOL, {0});
    sandbox.write_state("en", {group_at(2)});
    state_before = read_file(sandbox.state_file());
    sandbox.start();
    // Group 5 switched on; Update pressed.
    sandbox.input().double_click_row(kMainTree, group_at(5));
    EXPECT_TRUE(sandbox.wait_for({"winfo", "ismapped", kUpdateButton}, "1"));
    sandbox.input().click(kUpdateButton);
  }

  std::string message() { return sandbox.send({kDialog + ".container.message", "cget", "-text"}); }
  std::vector<std::string> tool_names() {
    std::vector<std::string> names;
    for (const auto& argv : tools.argvs()) names.push_back(argv.at(0));
    return names;
  }
  // The state file as it was, with only the preference changed.
  std::string state_with_preference(bool reopen) {
    StateDocument document = parse_state_text(state_before);
    document["reopen_varenta_after_update"] = reopen;
    return serialise_state(document);
  }

  FakeTools tools;
  ProgramSandbox sandbox;
  std::string state_before;
};

TEST_F(E2eKontakt, TheCountdownDialogCountsAndCancelStopsTheUpdate) {
  ASSERT_TRUE(sandbox.wait_for({"winfo", "viewable", kDialog}, "1"));
  EXPECT_EQ(sandbox.send({"wm", "title", kDialog}), "Restart Kontakt");
  const TextTable& english = LANG_TEXTS.at("en");
  auto counting = [&](int seconds) {
    return fill_placeholder(english.at("kontakt_restart_msg"), "seconds", std::to_string(seconds));
  };
  const std::string first = message();
  EXPECT_TRUE(first == counting(59) || first == counting(58)) << first;
  EXPECT_EQ(first.rfind("To update the pianos, Kontakt needs to be restarted.\n\n", 0), 0u);
  // A second later it shows one second less.
  const int shown = first == counting(59) ? 59 : 58;
  EXPECT_TRUE(sandbox.wait_for({kDialog + ".container.message", "cget", "-text"}, counting(shown - 1), 3s));

  // The check box writes the preference at once.
  EXPECT_EQ(sandbox.send({kDialog + ".container.reopen", "cget", "-text"}),
            "Reopen Varenta Pro automatically after the update");
  sandbox.input().click(kDialog + ".container.reopen");
  ASSERT_TRUE(
      sandbox.tk.pump_until([&] { return read_file(sandbox.state_file()) == state_with_preference(false); }, 5s));

  sandbox.input().click(kDialog + ".container.buttons.cancel");
  ASSERT_TRUE(sandbox.wait_for({"winfo", "exists", kDialog}, "0"));
  ASSERT_TRUE(sandbox.wait_until_idle());
  EXPECT_EQ(sandbox.send({"winfo", "exists", kProgressWindow}), "0");
  EXPECT_EQ(sandbox.send({"winfo", "exists", kMessageBox}), "0");
  EXPECT_TRUE(sandbox.shown(kUpdateButton));
  // Kontakt was looked for once and left alone; nothing was fetched.
  EXPECT_EQ(tool_names(), std::vector<std::string>{"pgrep"});
  EXPECT_TRUE(sandbox.host.requested_paths().empty());
  EXPECT_EQ(read_file(sandbox.state_file()), state_with_preference(false));

  EXPECT_EQ(sandbox.close_main_window(), 0);
}

TEST_F(E2eKontakt, AKontaktThatCannotBeClosedStopsTheUpdateWithAnErrorBox) {
  ASSERT_TRUE(sandbox.wait_for({"winfo", "viewable", kDialog}, "1"));
  sandbox.input().click(kDialog + ".container.buttons.update");

  const auto box = sandbox.wait_for_box();
  ASSERT_TRUE(box);
  EXPECT_EQ(box->title, "Error");
  EXPECT_EQ(box->message,
            "Mirelo could not close Kontakt automatically.\n\nPlease close Kontakt manually and try again.");
  EXPECT_EQ(sandbox.send({"winfo", "exists", kDialog}), "0");
  sandbox.answer_box("ok");

  // No run: no progress window, nothing fetched, the change still pending.
  ASSERT_TRUE(sandbox.wait_until_idle());
  EXPECT_EQ(sandbox.send({"winfo", "exists", kProgressWindow}), "0");
  EXPECT_TRUE(sandbox.host.requested_paths().empty());
  EXPECT_TRUE(sandbox.shown(kUpdateButton));
  // Without osascript the closing gives up at once, before any pkill.
  EXPECT_EQ(tool_names(), std::vector<std::string>{"pgrep"});
  // The dialog's answer stored the preference, nothing else.
  EXPECT_EQ(read_file(sandbox.state_file()), state_with_preference(true));

  EXPECT_EQ(sandbox.close_main_window(), 0);
}

// Runs the program as process 1 of a PID namespace of its own, with /proc
// showing only that namespace: the system's `pgrep` then sees the program
// and its children, not the machine's other processes (nor this test,
// whose own name holds the word).
const Launcher kOwnPidNamespace{{"unshare", "--pid", "--fork", "--kill-child", "--mount-proc"}, true};

// Why a PID namespace cannot be made here, or "" when it can.
std::string why_no_pid_namespace() {
  if (::geteuid() != 0) return "making a PID namespace needs root";
  std::vector<std::string> argv = kOwnPidNamespace.words;
  argv.push_back("true");
  try {
    if (run_and_wait(argv) != 0) return "unshare cannot make a PID namespace on this machine";
  } catch (const std::exception& e) {
    return std::string("unshare cannot be run: ") + e.what();
  }
  return "";
}

// A program started from a folder whose name holds the word finds no
// Kontakt in its own command line: the update runs without the countdown
// dialog, and the forced end could not end the program itself either.
TEST(E2eKontaktFolder, TheProgramInAFolderNamedAfterKontaktDoesNotFindItself) {
  if (const std::string why = why_no_pid_namespace(); !why.empty()) GTEST_SKIP() << why;
  ProgramSandbox sandbox;
  sandbox.write_state("en", {}, /*reopen=*/false);
  sandbox.start("Kontakt Tools", kOwnPidNamespace);
  sandbox.input().double_click_row(kMainTree, group_at(5));
  ASSERT_TRUE(sandbox.wait_for({"winfo", "ismapped", kUpdateButton}, "1"));
  sandbox.input().click(kUpdateButton);

  const auto box = sandbox.wait_for_box();
  EXPECT_EQ(sandbox.send({"winfo", "exists", kDialog}), "0");
  ASSERT_TRUE(box);
  EXPECT_EQ(box->title, "Completed");
  EXPECT_EQ(box->message, "Pianos updated successfully.");
  sandbox.answer_box("ok");
  EXPECT_EQ(sandbox.state().at("pianos").at(group_at(5)), true);
  EXPECT_EQ(sandbox.close_main_window(), 0);
}

}  // namespace
}  // namespace mirelo::testing
