/*
 * Checks saved_state_from_pianos, which gives one flag per catalogue group, in catalogue order.
 * Each flag is the truth of that group's entry in the state object, and names outside the
 * catalogue are dropped. A value that is not an object leaves every flag false. flag_of reads a
 * flag and treats an absent key as false.
 */
#include "catalogue/saved_state.h"

#include <gtest/gtest.h>

#include "catalogue/catalogue.h"

namespace mirelo {
namespace {

TEST(SavedState, OneFlagPerCatalogueGroupFromTheTruthOfItsEntry) {
  const std::string first = PIANO_GROUPS.begin()[0].first;
  const std::string second = PIANO_GROUPS.begin()[1].first;
  // Non-empty strings and arrays and non-zero numbers count as true, even the string "no". Null,
  // false, 0, and the empty string, array and object count as false.
  const struct {
    const char* value;
    bool installed;
  } cases[] = {{"true", true},   {"1", true},   {"\"no\"", true}, {"[0]", true}, {"false", false},
               {"null", false},  {"0", false},  {"\"\"", false},  {"[]", false}, {"{}", false}};
  for (const auto& c : cases) {
    StateDocument pianos = StateDocument::object();
    pianos["Not In The Catalogue"] = true;
    pianos[first] = StateDocument::parse(c.value);
    GroupFlags saved = saved_state_from_pianos(pianos);
    ASSERT_EQ(saved.keys(), PIANO_GROUPS.keys());
    EXPECT_EQ(saved.at(first), c.installed) << c.value;
    EXPECT_FALSE(saved.at(second));
    EXPECT_FALSE(saved.contains("Not In The Catalogue"));
  }
  for (const char* not_an_object : {"[1, 2]", "3", "null"}) {
    for (const auto& [group, installed] : saved_state_from_pianos(StateDocument::parse(not_an_object))) {
      EXPECT_FALSE(installed) << not_an_object;
    }
  }
}

TEST(SavedState, MissingFlagsAreFalse) {
  GroupFlags flags{{"a", true}};
  EXPECT_TRUE(flag_of(flags, "a"));
  EXPECT_FALSE(flag_of(flags, "b"));
}

}  // namespace
}  // namespace mirelo
