// The rows, categories and totals of the selector table, worked out from a
// catalogue and the marks without touching any window.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "app/selector_item.h"
#include "catalogue/catalogue.h"
#include "catalogue/ordered_map.h"
#include "catalogue/saved_state.h"
#include "catalogue/texts.h"

namespace mirelo {

// The category that shows every group; also the category of a group that
// the category map lacks.
inline constexpr const char* kAllCategories = "All";

// The seven categories in the order of the category list, "All" first.
// Each call gives a new list.
std::vector<std::string> selector_categories();

// Bytes of all `files` together; 0 for no file.
std::int64_t total_file_bytes(const std::vector<PianoFile>& files);

// One row record per group of `groups`, in their order: category from
// `category_map` ("All" when missing), format of the first file (empty when
// there is no file), size text of the group's total, and the group's mark
// in `marks` (false when missing).
std::vector<SelectorItem> selector_items(const PianoGroups& groups,
                                         const OrderedMap<std::string, std::string>& category_map,
                                         const GroupFlags& marks);

// Bytes of every marked group of `groups`, whatever its category.
std::int64_t selected_total_bytes(const PianoGroups& groups, const GroupFlags& marks);

// Whether the table shows `item` while `category` is chosen: every item for
// "All", otherwise the items of exactly that category.
bool shown_in_category(const SelectorItem& item, const std::string& category);

// The values of the table's columns cache, inst, name, format and size.
std::array<std::string, 5> selector_row_values(const SelectorItem& item);

// The total label's text: the `selected_total` text with its size filled in.
std::string selected_total_text(const TextTable& texts, std::int64_t total_bytes);

}  // namespace mirelo
