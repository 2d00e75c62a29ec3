/*
 * Tests the Tcl/Tk wrapper: arguments go to Tcl as words that are never substituted or evaluated,
 * errors raised by Tcl and by C++ command callbacks reach the caller as tk::Error, callbacks
 * receive their arguments and return values to Tcl, errors in event handlers are printed while the
 * event loop keeps running, and BoolVar and StringVar stay linked to the Tcl variables that
 * widgets use. Each test opens its own TkSession, which also records message boxes in its boxes
 * list.
 */
#include "tk/interp.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "tests/support/stderr_capture.h"
#include "tests/support/temp_dir.h"
#include "tests/support/tk_session.h"
#include "tk/message_box.h"
#include "tk/variables.h"

namespace mirelo::testing {
namespace {

TEST(Interp, ArgumentsReachTkLiterally) {
  TempDir dir;
  TkSession tk;
  const std::string marker = (dir / "x").string();
  // The text holds command substitution, a variable, an unbalanced brace, a backslash, quotes and
  // a semicolon; had any call evaluated it as a script, the exec would create the marker file.
  const std::string nasty = "[exec touch " + marker + "] $x {unbalanced \\ \"quoted\" ;";
  tk.interp().call({"label", ".l", "-text", nasty});
  EXPECT_EQ(tk.cget(".l", "-text"), nasty);
  tk.interp().call({".l", "configure", "-text", nasty + " again"});
  EXPECT_EQ(tk.cget(".l", "-text"), nasty + " again");
  // The message box goes through the same path, so its message and title must also arrive
  // unchanged.
  tk::message_box(tk.interp(), tk::BoxIcon::error, nasty, nasty);
  ASSERT_EQ(tk.boxes.size(), 1u);
  EXPECT_EQ(tk.boxes[0].message, nasty);
  EXPECT_EQ(tk.boxes[0].title, nasty);
  EXPECT_EQ(tk.boxes[0].icon, "error");
  // The marker file is absent, so no call ran the embedded command.
  EXPECT_FALSE(std::filesystem::exists(marker));
}

TEST(Interp, ErrorsOfCallsAndCommands) {
  TkSession tk;
  EXPECT_THROW(tk.interp().call({"no-such-command"}), tk::Error);
  // A C++ exception thrown from a command callback becomes a Tcl error; its text reaches the
  // caller as the tk::Error message, and the argument "[x]" arrives literally.
  tk.interp().create_command("::mirelo::thrower", [](const std::vector<tk::Obj>& args) -> tk::Obj {
    throw std::runtime_error("thrown with " + args.at(0).str());
  });
  try {
    tk.interp().call({"::mirelo::thrower", "[x]"});
    FAIL() << "no error";
  } catch (const tk::Error& e) {
    EXPECT_STREQ(e.what(), "thrown with [x]");
  }
  // Tcl sees an ordinary error it can catch.
  tk::Obj script = tk::Obj::list({"::mirelo::thrower", "y"});
  // catch returns "1", which shows Tcl saw an ordinary error and not a C++ exception passing
  // through the interpreter.
  EXPECT_EQ(tk.interp().call({"catch", script}).str(), "1");
}

TEST(Interp, CommandsReceiveTheirArgumentsAndReturnValues) {
  TkSession tk;
  std::vector<std::string> seen;
  // make_command returns the name the command was given, which is then used to call it, unlike
  // create_command with its fixed name.
  std::string name = tk.interp().make_command("echo", [&](const std::vector<tk::Obj>& args) {
    for (const auto& a : args) seen.push_back(a.str());
    return tk::Obj::list({"a b", "{c"});
  });
  tk::Obj result = tk.interp().call({name, "one two", "$three"});
  EXPECT_EQ(seen, (std::vector<std::string>{"one two", "$three"}));
  // to_list splits the returned list back into its items, so the blank in "a b" and the lone brace
  // in "{c" survive the trip.
  auto items = tk.interp().to_list(result);
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0].str(), "a b");
  EXPECT_EQ(items[1].str(), "{c");
}

TEST(Interp, BackgroundErrorsArePrintedAndTheLoopGoesOn) {
  TkSession tk;
  int after_error = 0;
  std::string failing = tk.interp().make_command("fail", [](const std::vector<tk::Obj>&) -> tk::Obj {
    throw std::runtime_error("handler failed [on purpose]");
  });
  std::string counting = tk.interp().make_command("count", [&](const std::vector<tk::Obj>&) {
    ++after_error;
    return tk::Obj();
  });
  StderrCapture err;
  // The failing handler is due after 1 ms and the counting one after 5 ms, so the count can only
  // rise if the loop went on after the error.
  tk.interp().call({"after", "1", tk::Obj::list({failing})});
  tk.interp().call({"after", "5", tk::Obj::list({counting})});
  EXPECT_TRUE(tk.pump_until([&] { return after_error > 0 && err.contains("handler failed [on purpose]"); },
                            std::chrono::seconds(10)))
      << err.text();
  // The counting handler ran exactly once.
  EXPECT_EQ(after_error, 1);
  // No error dialog of Tk's own was opened.
  EXPECT_EQ(tk.call_str({"winfo", "exists", ".bgerrorDialog"}), "0");
}

TEST(Variables, BoolAndStringVariablesFollowTheirWidgets) {
  TkSession tk;
  // Each variable is a Tcl variable under name(); the checkbutton toggles it from true to false,
  // and set(true) stores the Tcl value "1".
  tk::BoolVar flag(tk.interp(), true);
  tk::StringVar text(tk.interp(), "Piano");
  EXPECT_TRUE(flag.get());
  EXPECT_EQ(text.get(), "Piano");
  tk.interp().call({"checkbutton", ".c", "-variable", flag.name()});
  tk.interp().call({".c", "invoke"});
  EXPECT_FALSE(flag.get());
  flag.set(true);
  EXPECT_EQ(tk.interp().get_var(flag.name()).str(), "1");
  tk.interp().call({"entry", ".e", "-textvariable", text.name()});
  // Text typed into the entry shows up in the StringVar, and set() changes the entry in turn.
  tk.interp().call({".e", "insert", "end", " [x]"});
  EXPECT_EQ(text.get(), "Piano [x]");
  text.set("Synth");
  EXPECT_EQ(tk.call_str({".e", "get"}), "Synth");
}

}  // namespace
}  // namespace mirelo::testing
