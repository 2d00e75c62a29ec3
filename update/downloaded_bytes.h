// The bytes received so far by one update run, over all of its files.
#pragma once

#include <cstdint>

namespace mirelo {

struct DownloadedBytes {
  std::int64_t done = 0;
};

}  // namespace mirelo
