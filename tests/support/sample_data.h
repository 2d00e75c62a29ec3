// Made-up bodies for the transfer and decoding tests.
#pragma once

#include <cstddef>
#include <string>

namespace mirelo::testing {

// Bytes that do not repeat in any short period, so compression and
// splitting faults show.
inline std::string sample_bytes(std::size_t size, unsigned seed = 1) {
  std::string bytes(size, '\0');
  unsigned state = seed;
  for (auto& byte : bytes) {
    state = state * 1103515245u + 12345u;
    byte = static_cast<char>((state >> 16) & 0xFF);
  }
  return bytes;
}

// Text that compresses well, so the decoded body is much larger than the
// compressed one.
inline std::string sample_text(std::size_t size) {
  std::string text;
  for (int line = 0; text.size() < size; ++line) text += "line " + std::to_string(line) + " of the sample text\n";
  text.resize(size);
  return text;
}

}  // namespace mirelo::testing
