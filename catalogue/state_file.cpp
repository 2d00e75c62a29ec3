/*
 * Finds and reads the state file at start-up. The candidate paths come from HOME (or the password
 * database) and from the program's folder. read_state tests them in order and reads the first one
 * that exists in full, then parses and normalises it. load_state_or_error wraps this for start-up:
 * when no candidate exists or the chosen one fails, it shows a Portuguese error box and returns
 * two empty values.
 */
#include "catalogue/state_file.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <system_error>

#include "catalogue/texts.h"
#include "sys/program_folder.h"
#include "sys/unique_fd.h"
#include "tk/interp.h"
#include "tk/message_box.h"

namespace mirelo {

namespace fs = std::filesystem;

namespace {

// HOME is taken as it is whenever it is set; only without it is the password database entry of the
// real user id asked.
fs::path home_folder() {
  if (const char* home = std::getenv("HOME")) return fs::path(home);
  struct passwd entry;
  struct passwd* found = nullptr;
  // getpwuid_r puts the entry's strings in this buffer; an entry too large for it makes the call
  // fail, which ends in the throw below.
  char buffer[16384];
  if (::getpwuid_r(::getuid(), &entry, buffer, sizeof buffer, &found) == 0 && found && found->pw_dir) {
    return fs::path(found->pw_dir);
  }
  throw std::runtime_error("cannot determine the home folder");
}

// The descriptor is closed by UniqueFd on every path; messages start with the system's reason,
// then the quoted path.
std::string read_whole_file(const fs::path& path) {
  const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) throw std::runtime_error(std::string(std::strerror(errno)) + ": '" + path.string() + "'");
  struct stat info;
  // A folder would not fail at open, so it is refused here with the EISDIR text; if fstat fails,
  // reading simply goes on.
  if (::fstat(fd.get(), &info) == 0 && S_ISDIR(info.st_mode)) {
    throw std::runtime_error(std::string(std::strerror(EISDIR)) + ": '" + path.string() + "'");
  }
  std::string bytes;
  char buffer[65536];
  for (;;) {
    ssize_t got = ::read(fd.get(), buffer, sizeof buffer);
    if (got < 0) {
      // An interrupted read is retried; only end of file (0) stops the loop.
      if (errno == EINTR) continue;
      throw std::runtime_error(std::string(std::strerror(errno)) + ": '" + path.string() + "'");
    }
    if (got == 0) break;
    bytes.append(buffer, static_cast<size_t>(got));
  }
  return bytes;
}

}  // namespace

fs::path get_app_state_dir() { return home_folder() / "Library" / "Application Support" / "VarentaPro"; }

fs::path get_app_state_file() { return get_app_state_dir() / "sys_cache.dat"; }

std::vector<fs::path> get_possible_state_files() {
  std::vector<fs::path> candidates{get_app_state_file()};
  try {
    fs::path beside = executable_folder() / "sys_cache.dat";
    // Paths are compared as spelled, so two spellings of one file both stay.
    if (beside.string() != candidates.front().string()) candidates.push_back(beside);
  } catch (...) {
    // Without the program's folder there is only the first candidate.
  }
  return candidates;
}

bool state_candidate_exists(const fs::path& path) {
  struct stat info;
  if (::stat(path.c_str(), &info) == 0) return true;
  // stat follows links, so a dangling link reports ENOENT and counts as absent.
  if (errno == ENOENT || errno == ENOTDIR || errno == ELOOP) return false;
  throw std::system_error(errno, std::generic_category(), "cannot test '" + path.string() + "'");
}

StateRead read_state(const std::vector<fs::path>& candidates) {
  StateRead result;
  for (const fs::path& candidate : candidates) {
    if (!state_candidate_exists(candidate)) continue;
    result.path = candidate;
    try {
      result.document = parse_state_text(read_whole_file(candidate));
      normalise_state(result.document);
      result.outcome = StateRead::Outcome::loaded;
    } catch (const std::exception& e) {
      result.outcome = StateRead::Outcome::unreadable;
      result.error = e.what();
      // An unreadable file leaves a null document, with the path still set.
      result.document = StateDocument();
    }
    // The first existing candidate decides even when it is unreadable; later ones are not tried.
    return result;
  }
  result.outcome = StateRead::Outcome::not_found;
  return result;
}

std::pair<std::optional<StateDocument>, std::optional<fs::path>> load_state_or_error() {
  StateRead read = read_state(get_possible_state_files());
  if (read.outcome == StateRead::Outcome::loaded) return {std::move(read.document), std::move(read.path)};

  // Before any language is known the boxes speak Portuguese.
  const TextTable& pt = LANG_TEXTS.at("pt");
  // Not found gives the not_installed text; unreadable gives dat_read_error, a blank line, then
  // the error's own text.
  std::string message = read.outcome == StateRead::Outcome::not_found
                            ? pt.at("not_installed")
                            : pt.at("dat_read_error") + "\n\n" + read.error;
  {
    // The withdrawn root keeps only the box on screen, and the block destroys the interpreter
    // before returning.
    tk::Interp hidden_root;
    hidden_root.call({"wm", "withdraw", "."});
    tk::message_box(hidden_root, tk::BoxIcon::error, pt.at("error_title"), message);
  }
  return {std::nullopt, std::nullopt};
}

}  // namespace mirelo
