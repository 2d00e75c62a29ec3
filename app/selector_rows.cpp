/*
 * Turns the catalogue's groups and the marks into plain values for the selector table: one
 * SelectorItem per group, the category list, byte totals, and the texts of a row and of the total
 * label. total_file_bytes sums each group's sizes, and both the row size text and
 * selected_total_bytes use it.
 */
#include "app/selector_rows.h"

#include "catalogue/sizes.h"

namespace mirelo {

namespace {

constexpr const char* kMarkedBox = "\u2611";    // BALLOT BOX WITH CHECK
constexpr const char* kUnmarkedBox = "\u2610";  // BALLOT BOX
constexpr const char* kCheckMark = "\u2713";    // CHECK MARK

}  // namespace

std::vector<std::string> selector_categories() {
  return {kAllCategories, "Grand Piano", "Upright Piano", "Electric Grand", "Clavinet", "Digital", "Layer"};
}

std::int64_t total_file_bytes(const std::vector<PianoFile>& files) {
  std::int64_t total = 0;
  for (const PianoFile& file : files) total += file.size;
  return total;
}

std::vector<SelectorItem> selector_items(const PianoGroups& groups,
                                         const OrderedMap<std::string, std::string>& category_map,
                                         const GroupFlags& marks) {
  std::vector<SelectorItem> items;
  items.reserve(groups.size());
  for (const auto& [name, files] : groups) {
    SelectorItem item;
    item.name = name;
    auto category = category_map.find(name);
    item.category = category != category_map.end() ? category->second : kAllCategories;
    item.format = files.empty() ? std::string() : files.front().format;
    item.size_text = format_size(total_file_bytes(files));
    item.enabled = flag_of(marks, name);
    items.push_back(std::move(item));
  }
  return items;
}

std::int64_t selected_total_bytes(const PianoGroups& groups, const GroupFlags& marks) {
  std::int64_t total = 0;
  for (const auto& [name, files] : groups) {
    if (flag_of(marks, name)) total += total_file_bytes(files);
  }
  return total;
}

bool shown_in_category(const SelectorItem& item, const std::string& category) {
  // "All" matches every item, including those whose category is "All" because the map lacks them;
  // such items show only under "All".
  return category == kAllCategories || item.category == category;
}

std::array<std::string, 5> selector_row_values(const SelectorItem& item) {
  // A marked row shows a checked box in the cache column and a check mark in inst; an unmarked one
  // shows an empty box and an empty inst cell.
  return {item.enabled ? kMarkedBox : kUnmarkedBox, item.enabled ? kCheckMark : "", item.name, item.format,
          item.size_text};
}

std::string selected_total_text(const TextTable& texts, std::int64_t total_bytes) {
  return fill_placeholder(texts.at("selected_total"), "size", format_size(total_bytes));
}

}  // namespace mirelo
