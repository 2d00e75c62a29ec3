/*
 * Turns the document's pianos value into one flag per catalogue group, in catalogue order, and
 * reads a group's flag back, false when it has no entry.
 */
#include "catalogue/saved_state.h"

#include "catalogue/catalogue.h"

namespace mirelo {

GroupFlags saved_state_from_pianos(const StateDocument& pianos) {
  GroupFlags saved;
  for (const auto& [group, files] : PIANO_GROUPS) {
    bool installed = false;
    if (pianos.is_object()) {
      auto entry = pianos.find(group);
      installed = entry != pianos.end() && truth_value(*entry);
    }
    saved.insert_or_assign(group, installed);
  }
  return saved;
}

bool flag_of(const GroupFlags& flags, const std::string& group) {
  auto it = flags.find(group);
  return it != flags.end() && it->second;
}

}  // namespace mirelo
