// Flushing a file's data, or a folder's entries, to the disk.
//
// A file replaced through a temporary file and a rename survives a power
// cut or a crash only when the temporary file's content is on the disk
// before the rename, and the rename itself only once its folder is
// flushed. File systems such as ext4 and APFS may write a file's data long
// after a rename: without the flush, the new name can come back empty.
#pragma once

#include <string>

namespace mirelo {

enum class FlushTarget { file, folder };

// Sees every flush just before it is made: what is flushed, the path it
// stands for and the open descriptor. Returning 0 lets the flush go on;
// an errno value makes it fail with that error instead, without flushing.
// For tests, which see the flushes in order with the rest of a run and
// make one fail; set from a test's own thread, called on any thread.
using FlushObserver = int (*)(FlushTarget target, const std::string& path, int fd);
void set_flush_observer(FlushObserver observer);

// What a file's flush carries besides its data and what is needed to read
// it back (its size): its other attributes (mode, owner, times) may follow
// later, or are flushed with it (for a file given the attributes of the
// one it replaces).
enum class FileAttributes { may_follow, included };

// Flushes the data of the open file `fd` (the file at `path`). Returns 0
// or the errno of the failure.
int flush_file(int fd, const std::string& path, FileAttributes attributes = FileAttributes::may_follow);

// Flushes the entries of `folder` (names made, replaced or deleted there).
// Returns 0 or the errno of the failure (opening the folder included).
int flush_folder(const std::string& folder);

}  // namespace mirelo
