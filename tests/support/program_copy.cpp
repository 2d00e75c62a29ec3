/*
 * Reruns chosen tests of the running executable from a fresh copy in a temporary folder, with an
 * environment variable marking the copy. run_in_program_copy builds and runs it, copy_passed
 * judges its output, and in_program_copy is what tests inside the copy check.
 */
#include "tests/support/program_copy.h"

#include <cstdlib>
#include <filesystem>

#include "tests/support/temp_dir.h"

namespace mirelo::testing {

namespace fs = std::filesystem;

namespace {
constexpr const char* kCopyVariable = "MIRELO_TEST_IN_PROGRAM_COPY";
}

ProcessRun run_in_program_copy(const std::string& filter,
                               const std::vector<std::pair<std::string, std::string>>& files) {
  TempDir dir;
  const fs::path program = dir / "program_copy";
  // On Linux, /proc/self/exe is a link to the executable now running.
  fs::copy_file(fs::read_symlink("/proc/self/exe"), program);
  fs::permissions(program, fs::perms::owner_all);
  for (const auto& [name, bytes] : files) write_file(dir / name, bytes);
  return run_process({program.string(), "--gtest_filter=" + filter}, {std::string(kCopyVariable) + "=1"});
}

bool copy_passed(const ProcessRun& run) {
  // gtest prints "[  PASSED  ] 0 tests" when the filter matched nothing, so a zero status alone
  // would count an empty run as passed.
  return run.status == 0 && run.output.find("[  PASSED  ] 0 tests") == std::string::npos &&
         run.output.find("[  PASSED  ]") != std::string::npos && run.output.find("[  SKIPPED ]") == std::string::npos;
}

bool in_program_copy() {
  const char* value = std::getenv(kCopyVariable);
  return value != nullptr && std::string(value) == "1";
}

}  // namespace mirelo::testing
