/*
 * Works out which catalogue groups a run must change by comparing the saved flags with the user's
 * marks. Each changed group gives a group record followed by one record per file, all carrying the
 * "on" or "off" action.
 */
#include "update/change_plan.h"

#include "app/instrument_selector_app.h"

namespace mirelo {

std::vector<ChangeItem> build_change_plan(const PianoGroups& groups, const GroupFlags& saved, const GroupFlags& marks,
                                          const TextTable& texts) {
  std::vector<ChangeItem> plan;
  for (const auto& [group_name, files] : groups) {
    const bool old_value = flag_of(saved, group_name);
    const bool new_value = flag_of(marks, group_name);
    // Unchanged groups add nothing, so an empty plan means nothing to do.
    if (old_value == new_value) continue;
    const std::string action = new_value ? "on" : "off";
    const std::string display_name = texts.at(new_value ? "downloading" : "removing") + " " + group_name;
    // The group record has no file name, url or size.
    plan.push_back(ChangeItem{"group_image_sync", group_name, display_name, "", action, "", 0});
    for (const PianoFile& file : files) {
      plan.push_back(ChangeItem{"nkx", group_name, display_name, file.name, action,
                                new_value ? file.url_on : file.url_off, file.size});
    }
  }
  return plan;
}

// Plans against the full catalogue, the state read from the dat file and the app's texts.
std::vector<ChangeItem> InstrumentSelectorApp::build_changed_download_list(const GroupFlags& marks) const {
  return build_change_plan(PIANO_GROUPS, saved_pianos_from_dat, marks, T);
}

}  // namespace mirelo
