// One row of the selector table.
#pragma once

#include <string>

namespace mirelo {

struct SelectorItem {
  std::string name;       // the group name; also the row id
  std::string category;   // "All" when the category map lacks the group
  std::string format;     // of the group's first file, or empty
  std::string size_text;  // format_size of the group's total
  bool enabled = false;   // the group's mark when the row was built
};

}  // namespace mirelo
