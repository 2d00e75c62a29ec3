// The built-in catalogue of the library's instrument groups.
//
// Fixed data, set up before main and never changed, so the window thread
// and the update worker read it without locks.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "catalogue/ordered_map.h"

namespace mirelo {

// One sample file of a group.
struct PianoFile {
  std::string name;     // file name in the Samples folder
  std::string url_on;   // the full file
  std::string url_off;  // its "off" variant
  std::int64_t size;    // bytes of the full file; 0 for ".nkc" files
  std::string format;   // "L" or "XL"
};

// The placeholder picture of a group.
struct OffImage {
  std::string filename;  // file name in the Pictures folder
  std::string url;       // download address
};

using PianoGroups = OrderedMap<std::string, std::vector<PianoFile>>;

// Group name to its files, in catalogue order.
extern const PianoGroups PIANO_GROUPS;
// Group name to category name, in catalogue order.
extern const OrderedMap<std::string, std::string> PIANO_CATEGORY_MAP;
// Group name to its placeholder picture, in catalogue order.
extern const OrderedMap<std::string, OffImage> PIANO_OFF_IMAGES;

}  // namespace mirelo
