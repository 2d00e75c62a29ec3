// Byte sizes: the catalogue states them in mebibytes; windows show them as text.
#pragma once

#include <cstdint>
#include <string>

namespace mirelo {

// Whole bytes of `mb` mebibytes, any fraction of a byte cut off.
constexpr std::int64_t mb_to_bytes(double mb) { return static_cast<std::int64_t>(mb * 1024.0 * 1024.0); }

// "0 B" .. "1023 B", then KB, MB and GB (powers of 1024) with two decimals,
// always written with a point.
std::string format_size(std::int64_t num_bytes);

}  // namespace mirelo
