/*
 * Formats a byte count for display in the largest 1024-power unit it reaches.
 */
#include "catalogue/sizes.h"

#include <charconv>

namespace mirelo {

namespace {

// Two decimals, nearest to the quotient (ties to even), locale-independent.
std::string two_decimals(double value) {
  char buffer[64];
  auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, 2);
  // to_chars fails only when the buffer is too small; the text then becomes "?" rather than
  // throwing.
  if (error != std::errc()) return "?";
  return std::string(buffer, end);
}

}  // namespace

std::string format_size(std::int64_t num_bytes) {
  constexpr std::int64_t kib = 1024, mib = 1048576, gib = 1073741824;
  // For example, 1572864 bytes is at least mib but below gib, so it becomes "1.50 MB".
  if (num_bytes >= gib) return two_decimals(static_cast<double>(num_bytes) / static_cast<double>(gib)) + " GB";
  if (num_bytes >= mib) return two_decimals(static_cast<double>(num_bytes) / static_cast<double>(mib)) + " MB";
  if (num_bytes >= kib) return two_decimals(static_cast<double>(num_bytes) / static_cast<double>(kib)) + " KB";
  return std::to_string(num_bytes) + " B";
}

}  // namespace mirelo
