// Writing a whole buffer to a descriptor.
#pragma once

#include <string_view>

namespace mirelo {

// Writes every byte of `bytes` to `fd`, going on after short writes and
// after writes interrupted by a signal. Returns 0, or the errno of the
// write that failed (some bytes may have been written by then).
int write_all(int fd, std::string_view bytes);

}  // namespace mirelo
