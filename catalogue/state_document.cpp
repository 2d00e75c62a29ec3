#include "catalogue/state_document.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#if defined(__linux__)
#include <sys/xattr.h>
#elif defined(__APPLE__)
#include <sys/acl.h>
#endif

#include <atomic>
#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>

#include "catalogue/library_folders.h"
#include "catalogue/texts.h"
#include "sys/flush.h"
#include "sys/unique_fd.h"
#include "sys/utf8.h"
#include "sys/write_all.h"

namespace mirelo {

namespace fs = std::filesystem;

namespace {

// Deeper documents are refused rather than risking the stack.
constexpr int kMaxDepth = 512;

std::string hex_byte(unsigned char b) {
  static const char* digits = "0123456789abcdef";
  return std::string("0x") + digits[b >> 4] + digits[b & 15];
}

// nlohmann's messages start with "[json.exception.parse_error.101] ".
std::string without_exception_tag(const std::string& what) {
  if (!what.empty() && what[0] == '[') {
    size_t end = what.find("] ");
    if (end != std::string::npos) return what.substr(end + 2);
  }
  return what;
}

const char* type_text(const StateDocument& value) {
  if (value.is_array()) return "an array";
  if (value.is_object()) return "an object";
  return "not text";
}

std::runtime_error system_error(const std::string& what, const fs::path& path, int error) {
  return std::runtime_error(what + ": " + std::strerror(error) + ": '" + path.string() + "'");
}

// Follows symbolic links so that a linked state file stays a link.
fs::path resolve_links(fs::path path) {
  for (int hops = 0; hops < 40; ++hops) {
    struct stat info;
    if (::lstat(path.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) return path;
    std::error_code error;
    fs::path target = fs::read_symlink(path, error);
    if (error) throw system_error("cannot read the link", path, error.value());
    path = target.is_absolute() ? target : path.parent_path() / target;
  }
  throw system_error("cannot follow the link", path, ELOOP);
}

// The reasons for which a folder refuses a new file although a file in it
// may still be written.
bool folder_refuses_new_files(int error) { return error == EACCES || error == EPERM || error == EROFS; }

// The reasons for which a folder refuses to have a file replaced although
// the file itself may be written: a sticky folder (as /tmp) and a file of
// another owner, a file that is a mount point (a bind mount, as a container
// mounts one), a file on another mount than its folder.
bool folder_refuses_replacement(int error) {
  return error == EPERM || error == EACCES || error == EBUSY || error == EXDEV;
}

// Whether the open file has an access control list. While it has one, its
// mode no longer says who may read and write it: on Linux the group bits
// are the list's mask, and a new file given that mode would lose the list
// and grant the group what the mask allowed.
bool has_access_acl(int fd) {
#if defined(__linux__)
  return ::fgetxattr(fd, "system.posix_acl_access", nullptr, 0) >= 0;
#elif defined(__APPLE__)
  acl_t acl = ::acl_get_fd_np(fd, ACL_TYPE_EXTENDED);
  if (acl == nullptr) return false;
  ::acl_free(acl);
  return true;
#else
  (void)fd;
  return false;
#endif
}

// The errors of a disk (or a quota) that has no room left.
bool no_room(int error) { return error == ENOSPC || error == EDQUOT; }

// Where the file system cannot reserve room.
constexpr int kCannotReserve = -1;

// Reserves room on the disk for the first `length` bytes of the open file
// without changing its size, its content or the blocks it has. Returns 0,
// the error that says the room is not there (a full disk, a quota, a size
// limit), or kCannotReserve where the file system cannot reserve room.
int reserve_room(int fd, size_t length) {
  if (length == 0) return 0;
#if defined(__linux__)
  int result;
  do {
    result = ::fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(length));
  } while (result != 0 && errno == EINTR);
#elif defined(__APPLE__)
  // Room is reserved past the end of what the file holds now, so only the
  // growth is asked for.
  struct stat info;
  if (::fstat(fd, &info) != 0) return kCannotReserve;
  if (static_cast<off_t>(length) <= info.st_size) return 0;
  fstore_t store{F_ALLOCATEALL, F_PEOFPOSMODE, 0, static_cast<off_t>(length) - info.st_size, 0};
  const int result = ::fcntl(fd, F_PREALLOCATE, &store);
#else
  (void)fd;
  const int result = -1;
  errno = ENOSYS;
#endif
  if (result == 0) return 0;
  return no_room(errno) || errno == EFBIG ? errno : kCannotReserve;
}

// Gives the new file `fd` the owner and group of the file it replaces.
// Only root may give a file away; anyone else keeps what the system allows
// (the group, where they belong to it). False when root could not: the
// renamed file would then be root's, and the user could no longer write it.
bool take_owner(int fd, const struct stat& old) {
  struct stat now;
  if (::fstat(fd, &now) != 0) return false;
  if (now.st_uid == old.st_uid && now.st_gid == old.st_gid) return true;
  if (::fchown(fd, old.st_uid, old.st_gid) == 0) return true;
  if (::geteuid() == 0) return false;
  if (now.st_gid != old.st_gid && ::fchown(fd, static_cast<uid_t>(-1), old.st_gid) != 0) {
    // Not one of the user's groups: the new file has the user's own.
  }
  return true;
}

// Gives the new file `fd` what the file it replaces has: its mode, then its
// owner and group. The mode comes first because root without CAP_FOWNER may
// no longer change the mode of a file it has given away. False where the
// new file would not be the old one's equal: the mode or, for root, the
// owner could not be set, or the folder's default ACL gave the new file an
// access control list that the old file does not have.
bool carry_over(int fd, const struct stat& old) {
  if (has_access_acl(fd)) return false;
  if (::fchmod(fd, old.st_mode & 07777) != 0) return false;
  return take_owner(fd, old);
}

// How many taken temporary names are passed over before giving up.
constexpr int kTemporaryNames = 1000;

struct Temporary {
  fs::path path;
  UniqueFd fd;
  int error = 0;  // why it could not be made
};

// Makes a new, empty file beside `target` named after the process and a
// counter. A name that is taken is passed over for the next: a save that
// ended part way (a crash, a power cut) leaves its file behind, and a later
// process can have the same id, as is common in containers.
Temporary create_temporary(const fs::path& target, mode_t mode) {
  static std::atomic<unsigned> counter{0};
  const std::string prefix = "." + target.filename().string() + ".tmp-" + std::to_string(::getpid()) + "-";
  Temporary temporary;
  for (int tries = 0; tries < kTemporaryNames; ++tries) {
    temporary.path = target.parent_path() / (prefix + std::to_string(++counter));
    temporary.fd.reset(::open(temporary.path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode));
    if (temporary.fd) return temporary;
    temporary.error = errno;
    if (temporary.error != EEXIST) break;
  }
  return temporary;
}

// Writes `text` over the open file from its start and cuts the file to the
// text's length, flushed to disk. The file keeps its inode, names, owner,
// mode and ACL. Room is reserved first, so that a full disk refuses the
// save before anything has changed; the file is not emptied first, as that
// would give back the very blocks the old content and the reservation hold.
// A write that still fails part way leaves the file part-written.
//
// `unreserved_error` is given when a replacement of the file has already
// run out of room: where no room can be reserved, writing in place would
// risk cutting the file, and the save fails with that error instead.
void write_in_place(UniqueFd file, const std::string& text, const fs::path& target, int unreserved_error = 0) {
  const int room = reserve_room(file.get(), text.size());
  if (room > 0) throw system_error("cannot write", target, room);
  if (room == kCannotReserve && unreserved_error != 0) throw system_error("cannot write", target, unreserved_error);
  if (int error = write_all(file.get(), text)) throw system_error("cannot write", target, error);
  if (::ftruncate(file.get(), static_cast<off_t>(text.size())) != 0) throw system_error("cannot write", target, errno);
  if (int error = flush_file(file.get(), target.string(), FileAttributes::included)) {
    throw system_error("cannot write", target, error);
  }
  if (file.close() != 0) throw system_error("cannot write", target, errno);
}

// What replace_file did.
struct Replacement {
  bool done = false;  // the new file stands in the old one's place
  // Not done for want of room on the disk: writing in place needs room only
  // for what the text adds to the old file, but must then reserve it.
  int no_room = 0;
};

// Writes `text` to a temporary file beside `target`, flushed to disk, and
// renames it over the target. `old` is the file being replaced, or null
// where there is none. Not done, with nothing left behind, where the file
// must be written in place instead: the folder refuses the temporary file
// or the replacement, the new file cannot be given what the old one has,
// or the disk has no room for a second copy. Only with an old file;
// without one these end the save.
Replacement replace_file(const fs::path& target, const std::string& text, const struct stat* old) {
  // Nobody may open the new file before it has the old file's mode.
  Temporary temporary = create_temporary(target, old ? 0600 : 0666);
  if (!temporary.fd) {
    const int error = temporary.error;
    if (old && folder_refuses_new_files(error)) return {};
    if (old && no_room(error)) return {false, error};
    // Without an old file, a folder that refuses new files refuses the
    // state file itself.
    throw system_error("cannot write", !old && folder_refuses_new_files(error) ? target : temporary.path, error);
  }
  const auto remove_temporary = [&] {
    temporary.fd.reset();
    ::unlink(temporary.path.c_str());
  };
  try {
    if (old && !carry_over(temporary.fd.get(), *old)) {
      remove_temporary();
      return {};
    }
    int error = write_all(temporary.fd.get(), text);
    // With the attributes the new file was given from the old one.
    if (error == 0) error = flush_file(temporary.fd.get(), temporary.path.string(), FileAttributes::included);
    if (error == 0 && temporary.fd.close() != 0) error = errno;
    if (error != 0) {
      if (!old || !no_room(error)) throw system_error("cannot write", temporary.path, error);
      remove_temporary();
      return {false, error};
    }
    if (::rename(temporary.path.c_str(), target.c_str()) != 0) {
      error = errno;
      if (!old || !folder_refuses_replacement(error)) throw system_error("cannot write", target, error);
      remove_temporary();
      return {};
    }
  } catch (...) {
    remove_temporary();
    throw;
  }
  // Make the rename itself durable; a failure here loses nothing.
  const fs::path folder = target.parent_path().empty() ? fs::path(".") : target.parent_path();
  (void)flush_folder(folder.string());
  return {true};
}

}  // namespace

bool truth_value(const StateDocument& value) {
  switch (value.type()) {
    case StateDocument::value_t::null:
      return false;
    case StateDocument::value_t::boolean:
      return value.get<bool>();
    case StateDocument::value_t::number_integer:
      return value.get<std::int64_t>() != 0;
    case StateDocument::value_t::number_unsigned:
      return value.get<std::uint64_t>() != 0;
    case StateDocument::value_t::number_float:
      return value.get<double>() != 0.0;
    case StateDocument::value_t::string:
      return !value.get_ref<const std::string&>().empty();
    case StateDocument::value_t::array:
    case StateDocument::value_t::object:
      return !value.empty();
    default:
      return true;
  }
}

StateDocument parse_state_text(std::string_view bytes) {
  if (bytes.substr(0, 3) == "\xEF\xBB\xBF") {
    throw std::runtime_error("Unexpected UTF-8 BOM: the file begins with a byte-order mark");
  }
  // The JSON reader would take a NUL byte for the end of the text and
  // accept whatever stands before it; no JSON text holds one.
  if (size_t nul = bytes.find('\0'); nul != std::string_view::npos) {
    throw std::runtime_error("The file is not JSON text: it holds a NUL byte at position " + std::to_string(nul));
  }
  if (size_t bad = invalid_utf8_at(bytes); bad != std::string_view::npos) {
    throw std::runtime_error("The file is not valid UTF-8: byte " + hex_byte(static_cast<unsigned char>(bytes[bad])) +
                             " at position " + std::to_string(bad) + " cannot be decoded");
  }
  auto depth_guard = [](int depth, StateDocument::parse_event_t, StateDocument&) {
    if (depth > kMaxDepth) throw std::runtime_error("The document is nested too deeply");
    return true;
  };
  try {
    return StateDocument::parse(bytes, depth_guard);
  } catch (const StateDocument::exception& e) {
    throw std::runtime_error(without_exception_tag(e.what()));
  }
}

void normalise_state(StateDocument& document) {
  if (!document.is_object()) document = StateDocument::object();

  if (!document.contains("pianos") || !document["pianos"].is_object()) document["pianos"] = StateDocument::object();
  if (!document.contains("install_path")) document["install_path"] = "";
  if (!document.contains("language")) document["language"] = "pt";
  StateDocument& language = document["language"];
  if (language.is_array() || language.is_object()) {
    throw std::runtime_error(std::string("The language value is ") + type_text(language) + ", not a language code");
  }
  if (!language.is_string() || !LANG_TEXTS.contains(language.get<std::string>())) language = "pt";
  if (!document.contains("reopen_varenta_after_update")) document["reopen_varenta_after_update"] = true;
}

std::string serialise_state(const StateDocument& document) { return document.dump(2, ' ', false); }

void ensure_state_folder(const fs::path& path) {
  fs::path folder = path.parent_path();
  if (!folder.empty()) create_folders(folder.string());
}

void write_state_file(const fs::path& path, const StateDocument& document) {
  const std::string text = serialise_state(document);
  const fs::path target = resolve_links(path);

  // The file as it is now. What writing in place would refuse (a read-only
  // file, a folder) is refused here too.
  UniqueFd existing(::open(target.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC));
  struct stat old {};
  if (!existing) {
    if (errno != ENOENT) throw system_error("cannot write", target, errno);
  } else if (::fstat(existing.get(), &old) != 0) {
    throw system_error("cannot write", target, errno);
  }

  // A new file could not be what this one is to others: every name of a
  // file with more than one hard link keeps seeing the same file, and an
  // access control list stays as it is.
  if (existing && (old.st_nlink > 1 || has_access_acl(existing.get()))) {
    return write_in_place(std::move(existing), text, target);
  }
  const Replacement replacement = replace_file(target, text, existing ? &old : nullptr);
  if (!replacement.done) write_in_place(std::move(existing), text, target, replacement.no_room);
}

}  // namespace mirelo
