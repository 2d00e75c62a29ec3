/*
 * Checks the built-in piano catalogue: each group's category, format, file count and sizes, the
 * pairing of .nkx and .nkc files, the download addresses, the file-name rules, the placeholder
 * pictures and the counts per category. kShapes is read by position while PIANO_GROUPS is walked
 * in its own order, so the table must stay in catalogue order.
 */
#include "catalogue/catalogue.h"

#include <gtest/gtest.h>

#include <set>

#include "catalogue/settings.h"
#include "catalogue/sizes.h"

namespace mirelo {
namespace {

// nkx_mib holds one size per .nkx file, in the units mb_to_bytes takes; the matching .nkc files
// are implied, one for each.
struct GroupShape {
  const char* category;
  const char* format;
  std::vector<int> nkx_mib;
};

// Category, format and ".nkx" sizes of every group, by catalogue position.
const GroupShape kShapes[] = {
    {"Grand Piano", "L", {209, 169}},
    {"Grand Piano", "L", {184}},
    {"Grand Piano", "XL", {215, 233, 247, 160}},
    {"Grand Piano", "L", {157}},
    {"Grand Piano", "L", {192, 192}},
    {"Grand Piano", "L", {188, 184}},
    {"Upright Piano", "L", {156}},
    {"Upright Piano", "XL", {159, 222, 240, 157}},
    {"Upright Piano", "XL", {246, 248, 182}},
    {"Upright Piano", "XL", {246, 250, 121}},
    {"Digital", "XL", {147}},
    {"Digital", "XL", {43}},
    {"Clavinet", "XL", {26}},
    {"Clavinet", "XL", {30}},
    {"Electric Grand", "XL", {93}},
    {"Electric Grand", "XL", {214}},
    {"Layer", "L", {28}},
    {"Layer", "L", {29}},
};

std::string stem_of(const std::string& name) { return name.substr(0, name.rfind('.')); }
// rfind finds the last dot; with no dot, substr(npos) throws, so a name without an extension fails
// the test by exception.
std::string extension_of(const std::string& name) { return name.substr(name.rfind('.')); }
std::string lower(std::string text) {
  // The cast to unsigned char keeps tolower defined for bytes above 127.
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

TEST(Catalogue, GroupsFollowTheirShapes) {
  ASSERT_EQ(PIANO_GROUPS.size(), std::size(kShapes));
  ASSERT_EQ(PIANO_CATEGORY_MAP.keys(), PIANO_GROUPS.keys());
  // The three maps must share the catalogue's keys in the same order, not just the same set.
  ASSERT_EQ(PIANO_OFF_IMAGES.keys(), PIANO_GROUPS.keys());
  std::int64_t total = 0;
  size_t files = 0, position = 0;
  std::set<std::string> names;
  for (const auto& [group, group_files] : PIANO_GROUPS) {
    const GroupShape& shape = kShapes[position++];
    SCOPED_TRACE(group);
    EXPECT_EQ(PIANO_CATEGORY_MAP.at(group), shape.category);
    const size_t k = shape.nkx_mib.size();
    // A group with k sizes holds k .nkx files then k .nkc files; the first shape's two sizes mean
    // four files.
    ASSERT_EQ(group_files.size(), 2 * k);
    for (size_t i = 0; i < 2 * k; ++i) {
      const PianoFile& file = group_files[i];
      EXPECT_EQ(file.format, shape.format);
      // File names are unique across the whole catalogue, not only within a group.
      EXPECT_TRUE(names.insert(file.name).second) << "repeated name " << file.name;
      if (i < k) {
        EXPECT_EQ(lower(extension_of(file.name)), ".nkx");
        EXPECT_EQ(file.size, mb_to_bytes(shape.nkx_mib[i]));
      } else {
        EXPECT_EQ(extension_of(file.name), ".nkc");
        // The .nkc file at i pairs with the .nkx file at i - k by stem, and has no size of its
        // own.
        EXPECT_EQ(stem_of(file.name), stem_of(group_files[i - k].name));
        EXPECT_EQ(file.size, 0);
      }
      EXPECT_EQ(file.url_on, std::string(DOWNLOAD_BASE) + file.name);
      EXPECT_EQ(file.url_off,
                std::string(DOWNLOAD_BASE) + stem_of(file.name) + "_off" + lower(extension_of(file.name)));
      total += file.size;
      ++files;
    }
  }
  // The table lists 31 .nkx sizes, and each has a .nkc partner, giving 62 files.
  EXPECT_EQ(files, 62u);
  EXPECT_EQ(total, mb_to_bytes(5167));
  // The sizes add up to 5167; 5167 divided by 1024 is about 5.046, which rounds to the 5.05 shown.
  EXPECT_EQ(format_size(total), "5.05 GB");
}

TEST(Catalogue, NamesFollowTheirRules) {
  size_t position = 0;
  for (const auto& [group, files] : PIANO_GROUPS) {
    ++position;
    SCOPED_TRACE(group);
    for (const PianoFile& file : files) {
      // Positions count from 1: groups 9 and 10 use underscores and no spaces, while every other
      // group has a space in each file name.
      const bool underscores = position == 9 || position == 10;
      EXPECT_EQ(file.name.find(' ') == std::string::npos, underscores) << file.name;
      if (underscores) {
        EXPECT_NE(file.name.find('_'), std::string::npos) << file.name;
      }
    }
    const std::string stem = stem_of(files.front().name);
    // For these three groups the file stem differs from the group name, so nothing may derive one
    // from the other.
    if (position == 13 || position == 16 || position == 17) {
      EXPECT_NE(stem, group);
    }
  }
  // begin()[10] is the eleventh group, whose first file keeps an upper-case extension in its name
  // and on address but not in its off address.
  const PianoFile& capital = PIANO_GROUPS.begin()[10].second.front();
  EXPECT_EQ(extension_of(capital.name), ".NKX");
  EXPECT_EQ(extension_of(capital.url_on), ".NKX");
  EXPECT_EQ(capital.url_off.substr(capital.url_off.size() - 8), "_off.nkx");
}

TEST(Catalogue, EveryGroupHasItsOwnPlaceholderPicture) {
  std::set<std::string> filenames;
  for (const auto& [group, image] : PIANO_OFF_IMAGES) {
    EXPECT_EQ(image.url, PLACEHOLDER_PICTURE_URL);
    EXPECT_EQ(image.filename.substr(image.filename.size() - 4), ".png");
    EXPECT_EQ(image.filename.find('/'), std::string::npos);
    EXPECT_TRUE(filenames.insert(image.filename).second) << image.filename;
  }
}

TEST(Catalogue, CategoriesAndFormatsAreCountedAsTheLibraryHasThem) {
  std::map<std::string, int> categories, formats;
  std::map<size_t, int> nkx_counts;
  for (const auto& [group, files] : PIANO_GROUPS) {
    ++categories[PIANO_CATEGORY_MAP.at(group)];
    ++formats[files.front().format];
    // Half the file count is the number of .nkx files in the group.
    ++nkx_counts[files.size() / 2];
  }
  EXPECT_EQ(categories, (std::map<std::string, int>{{"Grand Piano", 6}, {"Upright Piano", 4}, {"Digital", 2},
                                                    {"Clavinet", 2}, {"Electric Grand", 2}, {"Layer", 2}}));
  EXPECT_EQ(formats, (std::map<std::string, int>{{"L", 8}, {"XL", 10}}));
  // The counts add up to the catalogue's 18 groups.
  EXPECT_EQ(nkx_counts, (std::map<size_t, int>{{1, 11}, {2, 3}, {3, 2}, {4, 2}}));
}

}  // namespace
}  // namespace mirelo
