// Runs another program from an argument vector (no shell) and collects
// what it prints.
#pragma once

#include <string>
#include <vector>

namespace mirelo::testing {

struct ProcessRun {
  int status = -1;     // exit status; -1 when the program did not end normally
  std::string output;  // standard output and standard error together
};

// Runs `argv` (argv[0] looked up on PATH) with the test's environment plus
// `extra_environment` ("NAME=value"), and waits for it.
ProcessRun run_process(const std::vector<std::string>& argv, const std::vector<std::string>& extra_environment = {});

}  // namespace mirelo::testing
