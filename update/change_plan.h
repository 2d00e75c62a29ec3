// The change plan: everything one update run has to do.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "catalogue/catalogue.h"
#include "catalogue/saved_state.h"
#include "catalogue/texts.h"

namespace mirelo {

// One entry of the plan: a group record ("group_image_sync": the group's
// placeholder picture) or a file record ("nkx": one catalogue file of the
// group, ".nkc" files included). File records also carry `name`, `url` and
// `size`.
struct ChangeItem {
  std::string type;
  std::string group_name;
  std::string display_name;  // action text, one blank, group name
  std::string name;          // file records: the file's name in the Samples folder
  std::string action;        // "on" or "off"
  std::string url;           // file records: url_on for "on", url_off for "off"
  std::int64_t size = 0;     // file records: the catalogue file's size
};

// For every group of `groups`, in order, whose mark differs from its saved
// state (a missing saved entry counts as false): its group record, then a
// record per file. `texts` gives the "downloading" and "removing" words.
std::vector<ChangeItem> build_change_plan(const PianoGroups& groups, const GroupFlags& saved, const GroupFlags& marks,
                                          const TextTable& texts);

}  // namespace mirelo
