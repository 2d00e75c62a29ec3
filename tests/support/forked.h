// Runs a piece of a test in a forked child, for what a test must not do to
// its own process: lower a resource limit, or drop root to see what an
// ordinary user sees.
#pragma once

#include <functional>

namespace mirelo::testing {

// Runs `body` in a child process and returns its result (0..255), or -1
// when the child did not end normally. `body` must not use gtest macros.
int run_forked(const std::function<int()>& body);

// Inside a forked child: become the unprivileged user 65534 when running as
// root. Returns false when that failed.
bool drop_root();

// Inside a forked child: files may grow to at most `bytes` bytes; writing
// beyond fails with EFBIG instead of a signal.
void limit_file_size(long bytes);

}  // namespace mirelo::testing
