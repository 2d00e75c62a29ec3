// Per-group installed flags: the saved state and the marks handed to a run.
#pragma once

#include <string>

#include "catalogue/ordered_map.h"
#include "catalogue/state_document.h"

namespace mirelo {

// Group name to a flag, one entry per catalogue group in catalogue order.
using GroupFlags = OrderedMap<std::string, bool>;

// The saved state made from the document's `pianos` value: for every
// catalogue group the truth value of its entry; false when the entry is
// missing or `pianos` is not an object. Other names are not taken over.
GroupFlags saved_state_from_pianos(const StateDocument& pianos);

// The flag of `group`, false when `flags` has no entry for it.
bool flag_of(const GroupFlags& flags, const std::string& group);

}  // namespace mirelo
