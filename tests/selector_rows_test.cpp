/*
 * Tests the plain helpers that turn a catalogue into selector rows. selector_items makes one item
 * per group, in catalogue order, with its category, its first file's format, its size text and its
 * mark. selector_row_values maps an item to five column strings. shown_in_category filters by
 * exact category name. The total functions add the file sizes of marked groups as 64-bit byte
 * counts.
 */
#include "app/selector_rows.h"

#include <gtest/gtest.h>

#include "catalogue/sizes.h"
#include "catalogue/texts.h"

namespace mirelo {
namespace {

// A small catalogue with the awkward cases: a group the category map lacks,
// one without files, one whose first file has no format.
PianoGroups small_catalogue() {
  // Alpha has 1024 + 0 bytes, Beta 3 MB + 2 MB, and Gamma no files. Delta has 512 bytes, no
  // category entry and an empty format.
  return {
      {"Alpha", {{"a1.nkx", "", "", 1024, "XL"}, {"a1.nkc", "", "", 0, "L"}}},
      {"Beta", {{"b1.nkx", "", "", mb_to_bytes(3), "L"}, {"b2.nkx", "", "", mb_to_bytes(2), "L"}}},
      {"Gamma", {}},
      {"Delta", {{"d1.nkx", "", "", 512, ""}}},
  };
}

const OrderedMap<std::string, std::string> kSmallCategories = {
    {"Alpha", "Grand Piano"}, {"Beta", "Clavinet"}, {"Gamma", "Layer"}};

TEST(SelectorRows, OneItemPerGroupInCatalogueOrder) {
  GroupFlags marks = {{"Alpha", false}, {"Beta", true}, {"Gamma", false}, {"Delta", true}};
  std::vector<SelectorItem> items = selector_items(small_catalogue(), kSmallCategories, marks);
  struct Expected {
    const char* name;
    const char* category;
    const char* format;
    const char* size_text;
    bool enabled;
  };
  // Delta falls back to All. Gamma, with no files, gets an empty format and "0 B". Beta's 3 + 2 MB
  // shows as 5.00 MB, and enabled follows the marks.
  const Expected expected[] = {
      {"Alpha", "Grand Piano", "XL", "1.00 KB", false},
      {"Beta", "Clavinet", "L", "5.00 MB", true},
      {"Gamma", "Layer", "", "0 B", false},
      {"Delta", "All", "", "512 B", true},
  };
  ASSERT_EQ(items.size(), std::size(expected));
  for (size_t i = 0; i < items.size(); ++i) {
    SCOPED_TRACE(expected[i].name);
    EXPECT_EQ(items[i].name, expected[i].name);
    EXPECT_EQ(items[i].category, expected[i].category);
    EXPECT_EQ(items[i].format, expected[i].format);
    EXPECT_EQ(items[i].size_text, expected[i].size_text);
    EXPECT_EQ(items[i].enabled, expected[i].enabled);
  }
}

TEST(SelectorRows, RowValuesFollowTheMark) {
  SelectorItem item{"Beta", "Clavinet", "L", "5.00 MB", true};
  // A marked item shows a checked box and a tick. An unmarked one shows an empty box and an empty
  // tick column.
  EXPECT_EQ(selector_row_values(item), (std::array<std::string, 5>{"☑", "✓", "Beta", "L", "5.00 MB"}));
  item.enabled = false;
  EXPECT_EQ(selector_row_values(item), (std::array<std::string, 5>{"☐", "", "Beta", "L", "5.00 MB"}));
}

TEST(SelectorRows, CategoryFilterIsExact) {
  const SelectorItem grand{"Alpha", "Grand Piano", "XL", "1.00 KB", false};
  const SelectorItem uncategorised{"Delta", "All", "", "512 B", false};
  // "All" shows every item. Any other name must match exactly, letter case included, and the empty
  // name matches nothing.
  EXPECT_TRUE(shown_in_category(grand, "All"));
  EXPECT_TRUE(shown_in_category(grand, "Grand Piano"));
  EXPECT_FALSE(shown_in_category(grand, "grand piano"));
  EXPECT_FALSE(shown_in_category(grand, "Layer"));
  EXPECT_FALSE(shown_in_category(grand, ""));
  EXPECT_TRUE(shown_in_category(uncategorised, "All"));
  EXPECT_FALSE(shown_in_category(uncategorised, "Layer"));
}

TEST(SelectorRows, TotalsCountMarkedGroupsOfEveryCategory) {
  const PianoGroups groups = small_catalogue();
  EXPECT_EQ(total_file_bytes({}), 0);
  EXPECT_EQ(total_file_bytes(groups.at("Beta")), mb_to_bytes(5));
  EXPECT_EQ(selected_total_bytes(groups, {}), 0);
  // Only marked groups count: Alpha's 1024 plus Delta's 512. Beta is false and Gamma is absent.
  EXPECT_EQ(selected_total_bytes(groups, {{"Alpha", true}, {"Delta", true}, {"Beta", false}}), 1024 + 512);
  EXPECT_EQ(selected_total_text(LANG_TEXTS.at("en"), 0), "Selected total: 0 B");
}

TEST(SelectorRows, ShippedCatalogueTotalNeedsSixtyFourBits) {
  GroupFlags all;
  for (const auto& [group, files] : PIANO_GROUPS) all.insert_or_assign(group, true);
  const std::int64_t total = selected_total_bytes(PIANO_GROUPS, all);
  // The shipped total exceeds 4 GiB, beyond 32 bits. 5167 MB / 1024 is about 5.046, shown as 5.05
  // GB.
  EXPECT_GT(total, std::int64_t{4} * 1024 * 1024 * 1024);
  EXPECT_EQ(total, mb_to_bytes(5167));
  EXPECT_EQ(selected_total_text(LANG_TEXTS.at("en"), total), "Selected total: 5.05 GB");
}

TEST(SelectorRows, CategoriesInOrderAndEachCallNew) {
  std::vector<std::string> first = selector_categories();
  EXPECT_EQ(first, (std::vector<std::string>{"All", "Grand Piano", "Upright Piano", "Electric Grand", "Clavinet",
                                             "Digital", "Layer"}));
  // Clearing the returned vector must not touch the next call, which again gives all 7 names.
  first.clear();
  EXPECT_EQ(selector_categories().size(), 7u);
}

}  // namespace
}  // namespace mirelo
