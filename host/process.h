// Child processes started from an argument vector, without a shell.
//
// argv[0] names the tool; it is looked up on PATH. The child keeps the
// program's standard input and inherits no other descriptor of the program
// beyond the three standard ones.
#pragma once

#include <string>
#include <vector>

namespace mirelo {

// Runs the tool and waits for it to end, with no time-out. Its standard
// output and standard error are read through a pipe and thrown away. Returns
// the exit status, or 128 plus the signal number when a signal ended it.
// Throws std::runtime_error when the tool cannot be started, its output
// cannot be read or it cannot be waited for.
int run_and_wait(const std::vector<std::string>& argv);

// Starts the tool with the program's own standard input, output and error
// and returns at once. The child is reaped in the background when it ends,
// so it leaves no zombie behind; its exit status is not looked at. Throws
// std::runtime_error when the tool cannot be started.
void start_detached(const std::vector<std::string>& argv);

}  // namespace mirelo
