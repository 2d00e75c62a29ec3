// Strict UTF-8: what the state file and the texts from a server must be.
#pragma once

#include <cstddef>
#include <string_view>

namespace mirelo {

// The position of the first byte that breaks strict UTF-8, or
// std::string_view::npos when all of `bytes` is valid. Strict: no overlong
// forms, no encoded surrogates, nothing beyond U+10FFFF, no sequence cut
// short by the end of the text.
std::size_t invalid_utf8_at(std::string_view bytes);

}  // namespace mirelo
