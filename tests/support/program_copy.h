// Runs some of the current test program's tests again from a copy of the
// program in a new temporary folder, with chosen files beside it. The
// program looks for its resource files (the icon) beside its own
// executable, so this is how a test gives it a file, a broken file or none
// without touching the build folder that other tests share.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "tests/support/child_process.h"

namespace mirelo::testing {

// Copies the running test program into a new temporary folder, writes
// `files` (name, bytes) beside it and runs the tests that `filter` names
// (a --gtest_filter pattern) in it, with in_program_copy() true there.
ProcessRun run_in_program_copy(const std::string& filter,
                               const std::vector<std::pair<std::string, std::string>>& files);

// Whether the run ended well, with at least one test run and none skipped.
bool copy_passed(const ProcessRun& run);

// True inside a copy started by run_in_program_copy. Tests meant to run
// only there belong to suites named *InProgramCopy, which CTest leaves out,
// and skip themselves when the program is run by hand.
bool in_program_copy();

}  // namespace mirelo::testing
