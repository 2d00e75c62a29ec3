#include "catalogue/state_document.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>

#include "catalogue/library_folders.h"
#include "catalogue/texts.h"

namespace mirelo {

namespace fs = std::filesystem;

namespace {

// Deeper documents are refused rather than risking the stack.
constexpr int kMaxDepth = 512;

// Position of the first byte that breaks strict UTF-8, or npos.
size_t invalid_utf8_at(std::string_view bytes) {
  size_t i = 0;
  const size_t n = bytes.size();
  while (i < n) {
    const auto b0 = static_cast<unsigned char>(bytes[i]);
    if (b0 < 0x80) {
      ++i;
      continue;
    }
    size_t length;
    unsigned min_second = 0x80, max_second = 0xBF;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
      length = 2;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
      length = 3;
      if (b0 == 0xE0) min_second = 0xA0;       // no overlong forms
      if (b0 == 0xED) max_second = 0x9F;       // no surrogates
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
      length = 4;
      if (b0 == 0xF0) min_second = 0x90;
      if (b0 == 0xF4) max_second = 0x8F;       // nothing beyond U+10FFFF
    } else {
      return i;
    }
    for (size_t k = 1; k < length; ++k) {
      if (i + k >= n) return i;
      const auto b = static_cast<unsigned char>(bytes[i + k]);
      const unsigned lo = k == 1 ? min_second : 0x80, hi = k == 1 ? max_second : 0xBF;
      if (b < lo || b > hi) return i;
    }
    i += length;
  }
  return std::string_view::npos;
}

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

void write_all(int fd, const std::string& text, const fs::path& path) {
  const char* data = text.data();
  size_t left = text.size();
  while (left > 0) {
    ssize_t written = ::write(fd, data, left);
    if (written < 0) {
      if (errno == EINTR) continue;
      throw system_error("cannot write", path, errno);
    }
    data += written;
    left -= static_cast<size_t>(written);
  }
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

  // Refuse what writing in place would refuse (a read-only file, a folder).
  mode_t mode = 0666;
  bool keep_mode = false;
  int probe = ::open(target.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
  if (probe >= 0) {
    struct stat info;
    if (::fstat(probe, &info) == 0) {
      mode = info.st_mode & 07777;
      keep_mode = true;
    }
    ::close(probe);
  } else if (errno != ENOENT) {
    throw system_error("cannot write", target, errno);
  }

  static std::atomic<unsigned> counter{0};
  const fs::path temporary = target.parent_path() / ("." + target.filename().string() + ".tmp-" +
                                                     std::to_string(::getpid()) + "-" + std::to_string(++counter));
  int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) throw system_error("cannot write", target, errno);
  try {
    write_all(fd, text, target);
    if (keep_mode && ::fchmod(fd, mode) != 0) throw system_error("cannot write", target, errno);
    if (::fsync(fd) != 0) throw system_error("cannot write", target, errno);
    int closed = ::close(fd);
    fd = -1;
    if (closed != 0) throw system_error("cannot write", target, errno);
    if (::rename(temporary.c_str(), target.c_str()) != 0) throw system_error("cannot write", target, errno);
  } catch (...) {
    if (fd >= 0) ::close(fd);
    ::unlink(temporary.c_str());
    throw;
  }
  // Make the rename itself durable; a failure here loses nothing.
  int folder = ::open(target.parent_path().empty() ? "." : target.parent_path().c_str(), O_RDONLY | O_CLOEXEC);
  if (folder >= 0) {
    ::fsync(folder);
    ::close(folder);
  }
}

}  // namespace mirelo
