// Detecting and closing the host application, against fake system tools.
//
// No name in this file's test names or paths holds the process pattern
// (the word with a lower-case or capital first letter and the rest in lower
// case): the test's own command line would otherwise count as a running
// host application for tests that use the real `pgrep`.
#include "host/host_application.h"

#include <gtest/gtest.h>

#include <chrono>

#include "tests/support/fake_tools.h"

namespace mirelo::testing {
namespace {

using namespace std::chrono_literals;
using Argv = std::vector<std::string>;

TEST(HostApplication, QuitScriptIsOneLine) {
  EXPECT_EQ(quit_script("Kontakt 7"), "tell application \"Kontakt 7\" to quit");
}

TEST(HostApplication, RunsWhenPgrepAnswersZero) {
  FakeTools tools;
  tools.add("pgrep", {0, 1, 2, 3});
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  const bool answers[] = {kontakt_process_running(), kontakt_process_running(), kontakt_process_running(),
                          kontakt_process_running()};
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_TRUE(answers[0]);
  EXPECT_FALSE(answers[1]);  // no process matched
  EXPECT_FALSE(answers[2]);  // the tool's own errors
  EXPECT_FALSE(answers[3]);
  EXPECT_EQ(tools.argvs(), std::vector<Argv>(4, kKontaktCheck));
}

TEST(HostApplication, NotRunningWhenPgrepIsMissing) {
  FakeTools tools;
  tools.add("pkill");
  EXPECT_FALSE(kontakt_process_running());
  EXPECT_TRUE(tools.calls().empty());
}

// The closing sequence, one scenario per test so that their waits overlap
// when the tests run in parallel.
struct Closing {
  const char* name;
  std::vector<int> pgrep;  // empty: no pgrep
  bool have_osascript;
  bool have_pkill;
  bool closed;              // the answer
  std::vector<Argv> calls;  // after the quit requests
  std::chrono::milliseconds at_least;
};

void PrintTo(const Closing& closing, std::ostream* out) { *out << closing.name; }

std::vector<Argv> with_quit_requests(std::vector<Argv> after) {
  std::vector<Argv> calls = kontakt_quit_requests();
  calls.insert(calls.end(), after.begin(), after.end());
  return calls;
}

class ClosingSequence : public ::testing::TestWithParam<Closing> {};

TEST_P(ClosingSequence, AsksEveryNameWaitsAndChecks) {
  const Closing& c = GetParam();
  FakeTools tools;
  if (c.have_osascript) tools.add("osascript", {1, 0});  // failed requests change nothing
  if (!c.pgrep.empty()) tools.add("pgrep", c.pgrep);
  if (c.have_pkill) tools.add("pkill");

  const auto before = std::chrono::steady_clock::now();
  const bool closed = quit_or_end_kontakt();
  const auto took = std::chrono::steady_clock::now() - before;

  EXPECT_EQ(closed, c.closed);
  EXPECT_EQ(tools.argvs(), c.calls);
  EXPECT_GE(took, c.at_least);
  EXPECT_LT(took, c.at_least + 2500ms);

  // The waits sit between the right calls: 2 s after the last quit request
  // before the first check, 1 s after the forced end (or the first check)
  // before the last one.
  const std::vector<ToolCall> calls = tools.calls();
  if (calls.size() >= 6 && calls[5].argv == kKontaktCheck) {
    const auto first_wait = calls[5].started - calls[4].started;
    EXPECT_GE(first_wait, 2s);
    EXPECT_LT(first_wait, 2900ms);
  }
  if (calls.size() >= 7 && calls.back().argv == kKontaktCheck) {
    const auto last_wait = calls.back().started - calls[calls.size() - 2].started;
    EXPECT_GE(last_wait, 1s);
    EXPECT_LT(last_wait, 1900ms);
  }
}

INSTANTIATE_TEST_SUITE_P(
    HostApplication, ClosingSequence,
    ::testing::Values(
        Closing{"QuitsWhenAsked", {1}, true, true, true, with_quit_requests({kKontaktCheck, kKontaktCheck}), 3s},
        Closing{"IgnoresTheRequestsAndIsEnded",
                {0, 1},
                true,
                true,
                true,
                with_quit_requests({kKontaktCheck, kKontaktForcedEnd, kKontaktCheck}),
                3s},
        Closing{"CannotBeEnded",
                {0},
                true,
                true,
                false,
                with_quit_requests({kKontaktCheck, kKontaktForcedEnd, kKontaktCheck}),
                3s},
        // Both checks answer "not running", so the end counts as closed.
        Closing{"PgrepMissing", {}, true, true, true, kontakt_quit_requests(), 3s},
        // The failed forced end answers at once, without the second wait.
        Closing{"PkillMissing", {0}, true, false, false, with_quit_requests({kKontaktCheck}), 2s},
        Closing{"OsascriptMissing", {0}, false, true, false, {}, 0s}),
    [](const ::testing::TestParamInfo<Closing>& param_info) { return std::string(param_info.param.name); });

}  // namespace
}  // namespace mirelo::testing
