// The interface texts in Portuguese (the default), English and Spanish.
#pragma once

#include <string>
#include <string_view>

#include "catalogue/ordered_map.h"

namespace mirelo {

// Text key to text, in the table's fixed key order.
using TextTable = OrderedMap<std::string, std::string>;

// Language code ("pt", "en", "es", in this order) to its table.
extern const OrderedMap<std::string, TextTable> LANG_TEXTS;

// The table of `code`, or the Portuguese one when there is no such code.
const TextTable& texts_for(const std::string& code);

// `text` with every "{name}" replaced by `value`.
std::string fill_placeholder(std::string_view text, std::string_view name, std::string_view value);

}  // namespace mirelo
