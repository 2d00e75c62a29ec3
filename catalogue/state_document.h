// The state document: the parsed state file, its normalisation on reading
// and its written form.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace mirelo {

// A JSON value that keeps the order of object members as read.
using StateDocument = nlohmann::ordered_json;

// false, null, 0, "", [] and {} are false; everything else is true.
bool truth_value(const StateDocument& value);

// Parses the bytes of a state file: strict UTF-8 without a byte-order mark
// or NUL bytes, one JSON value. Throws std::runtime_error with a
// description of the fault.
StateDocument parse_state_text(std::string_view bytes);

// Fills in the defaults and replaces values that cannot be used (see the
// README's state file section). Throws std::runtime_error when `language`
// is an array or an object.
void normalise_state(StateDocument& document);

// The written form: two-space indentation, members in document order,
// non-ASCII as it is, no line feed after the last brace.
std::string serialise_state(const StateDocument& document);

// Writes `document` to `path`, normally so that a failure leaves the old
// content whole: the new content goes to a temporary file beside the
// target (.NAME.tmp-PID-N; a name left behind by an earlier process with
// the same id is passed over), which gets the old file's mode and then,
// where the process may set them, its owner and group, is flushed to disk
// and renamed over the target.
//
// The file is written in place instead, keeping its inode, names, owner,
// mode and ACL, where a new file could not take its place exactly and the
// file itself may be written:
// - it has more than one hard link;
// - it has an access control list, or the folder's default ACL would give
//   the new file one;
// - the folder refuses the temporary file (EACCES, EPERM, EROFS);
// - the folder refuses the rename (EPERM, EACCES, EBUSY, EXDEV): a sticky
//   folder and a file of another owner, a file that is a mount point;
// - the new file cannot be given the old mode, or root cannot hand it to
//   the old owner (an ordinary user who may not keep the owner or the
//   group still replaces the file);
// - the disk (or the quota) has no room for a second copy; in place, only
//   what the new text adds needs room, and it goes on only where that room
//   can be reserved.
// In place, room for the new text is reserved on the disk first, so that a
// full disk refuses the save and leaves the file as it was; then the text
// is written over the old from the start, the file cut to its length and
// flushed to disk. A write that still fails part way there can leave the
// file incomplete.
//
// A symbolic link stays a link; its target is written. A target that
// cannot be opened for writing fails as writing it in place would. Throws
// std::runtime_error naming the path that could not be written (the state
// file, or the temporary file where that failed) and the system's reason.
void write_state_file(const std::filesystem::path& path, const StateDocument& document);

// Creates the folder that holds `path`, with every missing parent; an
// existing folder is fine. Throws std::runtime_error.
void ensure_state_folder(const std::filesystem::path& path);

}  // namespace mirelo
