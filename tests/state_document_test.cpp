#include "catalogue/state_document.h"

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "sys/unique_fd.h"
#include "sys/write_all.h"
#include "tests/support/child_process.h"
#include "tests/support/flush_log.h"
#include "tests/support/forked.h"
#include "tests/support/temp_dir.h"

namespace mirelo::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;

const fs::path kData = fs::path(MIRELO_SOURCE_DIR) / "tests" / "data" / "state";

StateDocument read_and_normalise(const std::string& text) {
  StateDocument document = parse_state_text(text);
  normalise_state(document);
  return document;
}

TEST(StateDocument, TruthValues) {
  for (const char* text : {"false", "null", "0", "0.0", "\"\"", "[]", "{}"}) {
    EXPECT_FALSE(truth_value(StateDocument::parse(text))) << text;
  }
  for (const char* text : {"true", "1", "-3", "0.5", "\"no\"", "\"false\"", "[0]", "{\"a\": false}"}) {
    EXPECT_TRUE(truth_value(StateDocument::parse(text))) << text;
  }
}

TEST(StateDocument, WrittenFormMatchesTheGoldenFiles) {
  for (const char* name : {"kept_keys", "not_an_object", "replaced_in_place"}) {
    SCOPED_TRACE(name);
    StateDocument document = read_and_normalise(read_file(kData / (std::string(name) + ".in.json")));
    EXPECT_EQ(serialise_state(document), read_file(kData / (std::string(name) + ".out.json")));
  }
}

TEST(StateDocument, NormalisationRules) {
  const struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"{}", R"({"pianos":{},"install_path":"","language":"pt","reopen_varenta_after_update":true})"},
      {"null", R"({"pianos":{},"install_path":"","language":"pt","reopen_varenta_after_update":true})"},
      {"5", R"({"pianos":{},"install_path":"","language":"pt","reopen_varenta_after_update":true})"},
      {R"({"language":"es","pianos":{"x":"yes"},"reopen_varenta_after_update":0,"install_path":"/a"})",
       R"({"language":"es","pianos":{"x":"yes"},"reopen_varenta_after_update":0,"install_path":"/a"})"},
      {R"({"language":"EN"})", R"({"language":"pt","pianos":{},"install_path":"","reopen_varenta_after_update":true})"},
      {R"({"language":true})", R"({"language":"pt","pianos":{},"install_path":"","reopen_varenta_after_update":true})"},
      {R"({"language":null})", R"({"language":"pt","pianos":{},"install_path":"","reopen_varenta_after_update":true})"},
      {R"({"language":3})", R"({"language":"pt","pianos":{},"install_path":"","reopen_varenta_after_update":true})"},
      {R"({"pianos":7,"install_path":null})",
       R"({"pianos":{},"install_path":null,"language":"pt","reopen_varenta_after_update":true})"},
      // A key standing twice: the later value, in the first place.
      {R"({"language":"pt","x":1,"language":"en"})",
       R"({"language":"en","x":1,"pianos":{},"install_path":"","reopen_varenta_after_update":true})"},
  };
  for (const auto& c : cases) EXPECT_EQ(read_and_normalise(c.in).dump(), c.out) << c.in;
}

TEST(StateDocument, ALanguageThatIsAnArrayOrObjectCannotBeRead) {
  EXPECT_THROW(read_and_normalise(R"({"language":["en"]})"), std::runtime_error);
  EXPECT_THROW(read_and_normalise(R"({"language":{}})"), std::runtime_error);
}

TEST(StateDocument, TextsThatAreNotOneStrictJsonValueAreRefused) {
  const std::string refused[] = {
      "",
      "   ",
      "\xEF\xBB\xBF{}",                    // byte-order mark
      "{\"language\": \"en\"",             // cut off
      "{\"a\": \"\xFF\"}",                 // not UTF-8
      "{\"a\": \"\xC0\x80\"}",             // overlong
      "{\"a\": \"\xED\xA0\x80\"}",         // an encoded surrogate
      "{\"a\": \"\xE2\x82\"}",             // a sequence cut short
      "{\"a\": NaN}",
      "{} {}",
      std::string(600, '[') + std::string(600, ']'),  // nested too deeply
      // NUL bytes, where the JSON reader would stop reading.
      "123\0"s,
      "{\"language\": \"en\"}\0\0\0\0"s,  // padded, as a crash can leave a file
      "\0{garbage"s,
      "{\"a\": \"x\0y\"}"s,
  };
  for (const std::string& text : refused) {
    EXPECT_THROW(parse_state_text(text), std::runtime_error) << text.substr(0, 20);
  }
  EXPECT_NO_THROW(parse_state_text("{\"a\": \"\xF0\x9F\x8E\xB9 \xC3\xA7\"}"));
}

TEST(StateDocument, ANulByteIsNamedWithItsPosition) {
  try {
    parse_state_text("123\0 456"s);
    FAIL() << "a NUL byte was accepted";
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find("NUL byte at position 3"), std::string::npos) << e.what();
  }
}

TEST(StateFileWrite, ReplacesTheFileWholeAndKeepsItsMode) {
  TempDir dir;
  const fs::path path = dir / "sys_cache.dat";
  write_file(path, "{\"old\": true}");
  ::chmod(path.c_str(), 0640);
  StateDocument document = read_and_normalise(R"({"language":"en","é":"ç"})");
  write_state_file(path, document);
  EXPECT_EQ(read_file(path), serialise_state(document));
  EXPECT_EQ(read_file(path).back(), '}');
  struct stat info;
  ASSERT_EQ(::stat(path.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0640u);
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
}

TEST(StateFileWrite, ALinkedStateFileStaysALink) {
  TempDir dir;
  const fs::path target = dir / "real" / "state.json";
  write_file(target, "{}");
  fs::create_directories(dir / "folder");
  fs::create_symlink("../real/state.json", dir / "folder" / "sys_cache.dat");
  StateDocument document = read_and_normalise("{}");
  write_state_file(dir / "folder" / "sys_cache.dat", document);
  EXPECT_TRUE(fs::is_symlink(dir / "folder" / "sys_cache.dat"));
  EXPECT_EQ(read_file(target), serialise_state(document));
}

TEST(StateFileWrite, AFailureLeavesTheOldContentWhole) {
  TempDir dir;
  const fs::path path = dir / "sys_cache.dat";
  const std::string old = "{\n  \"pianos\": {},\n  \"language\": \"pt\"\n}";
  write_file(path, old);
  StateDocument big = read_and_normalise("{}");
  big["padding"] = std::string(100000, 'x');

  // The disk refuses more bytes half way through the write.
  int result = run_forked([&] {
    limit_file_size(4096);
    try {
      write_state_file(path, big);
    } catch (const std::runtime_error&) {
      return 0;
    }
    return 1;
  });
  EXPECT_EQ(result, 0) << "the write did not fail";
  EXPECT_EQ(read_file(path), old);
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1) << "temporary file left";

  // A folder where the file should be.
  fs::create_directories(dir / "folder.dat");
  EXPECT_THROW(write_state_file(dir / "folder.dat", big), std::runtime_error);
  EXPECT_TRUE(fs::is_directory(dir / "folder.dat"));
}

// The new content is flushed (in the temporary file that replaces the
// file, or in the file written in place), then the folder of a replaced
// file. A failed flush of the content fails the save, a replacement
// leaving the old file whole; a failed flush of the folder is let go, as
// the new file is in place by then.
TEST(StateFileWrite, AFailedFlushOfTheContentFailsTheSaveButOneOfTheFolderDoesNot) {
  const struct {
    bool in_place;  // the file has a second name
    const char* failing;
    std::vector<std::string> flushes;
  } cases[] = {
      {false, "temporary", {"temporary"}},
      {true, "file", {"file"}},
      {false, "folder", {"temporary", "folder"}},
  };
  const StateDocument document = read_and_normalise("{}");
  for (const auto& c : cases) {
    TempDir dir;
    const fs::path path = dir / "sys_cache.dat";
    const std::string old = "{\"old\": true}";
    write_file(path, old);
    if (c.in_place) fs::create_hard_link(path, dir / "other name.dat");
    // The temporary file's name ends in the process id and a counter.
    const auto kind = [&](const std::string& flushed) -> std::string {
      if (flushed.rfind((dir / ".sys_cache.dat.tmp-").string(), 0) == 0) return "temporary";
      if (flushed == path.string()) return "file";
      return flushed == dir.path().string() ? "folder" : flushed;
    };
    FlushLog log;
    log.fail_where([&](const std::string& flushed) { return kind(flushed) == c.failing; }, EIO);
    std::string failure;
    try {
      write_state_file(path, document);
    } catch (const std::runtime_error& e) {
      failure = e.what();
    }
    std::vector<std::string> flushes;
    for (const FlushLog::Flush& flush : log.flushes()) flushes.push_back(kind(flush.path));
    EXPECT_EQ(flushes, c.flushes) << c.failing;
    const std::string reason = "cannot write: Input/output error: '";
    if (c.failing == "folder"s) {
      EXPECT_EQ(failure, "");
      EXPECT_EQ(read_file(path), serialise_state(document));
    } else {
      ASSERT_EQ(failure.rfind(reason, 0), 0u) << failure;
      EXPECT_EQ(kind(failure.substr(reason.size(), failure.size() - reason.size() - 1)), c.failing) << failure;
      if (!c.in_place) {
        EXPECT_EQ(read_file(path), old);
      }
    }
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), c.in_place ? 2 : 1)
        << c.failing;
  }
}

TEST(StateFileWrite, AReadOnlyStateFileIsNotReplaced) {
  TempDir dir;
  ::chmod(dir.path().c_str(), 0777);
  const fs::path path = dir / "sys_cache.dat";
  write_file(path, "{}");
  ::chmod(path.c_str(), 0444);
  int result = run_forked([&] {
    if (!drop_root()) return 2;
    try {
      write_state_file(path, read_and_normalise("{}"));
    } catch (const std::runtime_error& e) {
      const std::string what = e.what();
      if (what.find(path.string()) == std::string::npos) return 4;
      return what.find("Permission denied") != std::string::npos ? 0 : 3;
    }
    return 1;
  });
  EXPECT_EQ(result, 0);
  EXPECT_EQ(read_file(path), "{}");
}

struct stat stat_of(const fs::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) ADD_FAILURE() << "cannot stat " << path;
  return info;
}

size_t entries_in(const fs::path& folder) {
  return static_cast<size_t>(std::distance(fs::directory_iterator(folder), fs::directory_iterator()));
}

// The user id of the unprivileged child that run_forked and drop_root make.
uid_t unprivileged_uid() { return ::geteuid() == 0 ? 65534 : ::geteuid(); }

// Inside a forked child running as root: root without one capability, as a
// restricted service or a container runs it. False when that failed.
bool drop_capability(int capability) {
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[2] = {};
  if (::syscall(SYS_capget, &header, data) != 0) return false;
  data[capability / 32].effective &= ~(1u << (capability % 32));
  return ::syscall(SYS_capset, &header, data) == 0;
}

// A mount that is undone when the test ends, also when it fails.
class ScopedMount {
 public:
  ScopedMount(const std::string& source, const fs::path& target, const char* type, unsigned long flags,
              const char* options)
      : target_(target) {
    mounted_ = ::mount(source.c_str(), target.c_str(), type, flags, options) == 0;
    error_ = mounted_ ? 0 : errno;
  }
  ~ScopedMount() {
    if (mounted_) ::umount2(target_.c_str(), MNT_DETACH);
  }
  ScopedMount(const ScopedMount&) = delete;
  ScopedMount& operator=(const ScopedMount&) = delete;

  bool mounted() const { return mounted_; }
  const char* why_not() const { return std::strerror(error_); }

 private:
  fs::path target_;
  bool mounted_ = false;
  int error_ = 0;
};

// Runs setfacl with `arguments`. False where the system has no setfacl or
// the file system takes no ACL.
bool set_acl(const std::vector<std::string>& arguments) {
  std::vector<std::string> argv{"setfacl"};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  try {
    return run_process(argv).status == 0;
  } catch (const std::runtime_error&) {
    return false;
  }
}

// The access ACL of `path` as getfacl prints it, ids as numbers.
std::string acl_of(const fs::path& path) {
  return run_process({"getfacl", "--omit-header", "--numeric", "--absolute-names", path.string()}).output;
}

// Reads `path` as the user and group 1 in a forked child: 0 when it holds
// `expected`, 3 when reading it is not allowed.
int read_as_second_user(const fs::path& path, const std::string& expected) {
  return run_forked([&] {
    if (::setgroups(0, nullptr) != 0 || ::setgid(1) != 0 || ::setuid(1) != 0) return 2;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return errno == EACCES ? 3 : 4;
    ::close(fd);
    return read_file(path) == expected ? 0 : 1;
  });
}

// A state folder inside a temporary folder that every user may pass
// through, with a state file in it that the unprivileged user owns.
class StateFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    ::chmod(dir.path().c_str(), 0755);
    fs::create_directories(folder);
    write_file(path, "{\"old\": true}");
    if (::geteuid() == 0) {
      ASSERT_EQ(::chown(path.c_str(), 65534, 65534), 0);
    }
  }
  // Writes the state file as the unprivileged user; the failure text, or
  // "" when the write went through.
  std::string write_as_unprivileged_user(const StateDocument& content) { return write_in_child(content, drop_root); }
  // Writes the state file in a forked child once `prepare` has made it what
  // the test needs; the failure text, or "" when the write went through.
  std::string write_in_child(const StateDocument& content, const std::function<bool()>& prepare) {
    const fs::path out = dir / "failure.txt";
    write_file(out, "");
    ::chmod(out.c_str(), 0666);
    const int result = run_forked([&] {
      if (!prepare()) return 2;
      try {
        write_state_file(path, content);
      } catch (const std::exception& e) {
        write_file(out, e.what());
        return 1;
      }
      return 0;
    });
    if (result == 0) return "";
    return result == 1 ? read_file(out) : "the child failed: " + std::to_string(result);
  }

  TempDir dir;
  const fs::path folder = dir / "state";
  const fs::path path = folder / "sys_cache.dat";
  const StateDocument document = read_and_normalise(R"({"language":"en"})");
};

TEST_F(StateFolder, AFolderThatRefusesNewFilesGetsTheFileWrittenInPlace) {
  // An installer run as root can leave the folder so; 0555 also stops its
  // owner when the tests do not run as root.
  ::chmod(path.c_str(), 0644);
  ::chmod(folder.c_str(), 0555);
  const struct stat before = stat_of(path);

  EXPECT_EQ(write_as_unprivileged_user(document), "");
  EXPECT_EQ(read_file(path), serialise_state(document));
  const struct stat after = stat_of(path);
  EXPECT_EQ(after.st_ino, before.st_ino) << "the file was replaced, not written in place";
  EXPECT_EQ(after.st_uid, unprivileged_uid());
  EXPECT_EQ(after.st_mode & 07777, 0644u);
  EXPECT_EQ(entries_in(folder), 1u);
}

TEST_F(StateFolder, AFolderThatRefusesNewFilesAndHoldsNoStateFileNamesThePath) {
  fs::remove(path);
  ::chmod(folder.c_str(), 0555);
  const std::string failure = write_as_unprivileged_user(document);
  EXPECT_NE(failure.find("'" + path.string() + "'"), std::string::npos) << failure;
  EXPECT_NE(failure.find("Permission denied"), std::string::npos) << failure;
  EXPECT_EQ(entries_in(folder), 0u);
}

TEST_F(StateFolder, AWritableFolderGetsANewFileWithTheOldModeAndOwner) {
  if (::geteuid() == 0) {
    ASSERT_EQ(::chown(folder.c_str(), 65534, 65534), 0);
  }
  ::chmod(path.c_str(), 0640);
  const struct stat before = stat_of(path);

  EXPECT_EQ(write_as_unprivileged_user(document), "");
  EXPECT_EQ(read_file(path), serialise_state(document));
  const struct stat after = stat_of(path);
  EXPECT_NE(after.st_ino, before.st_ino) << "the file was written in place, not replaced";
  EXPECT_EQ(after.st_uid, before.st_uid);
  EXPECT_EQ(after.st_gid, before.st_gid);
  EXPECT_EQ(after.st_mode & 07777, 0640u);
  EXPECT_EQ(entries_in(folder), 1u);
}

TEST_F(StateFolder, AnOrdinaryUserWhoMayNotKeepTheOwnerStillReplacesTheFile) {
  if (::geteuid() != 0) {
    GTEST_SKIP() << "needs root to make a file that someone else owns";
  }
  ASSERT_EQ(::chown(folder.c_str(), 65534, 65534), 0);
  ASSERT_EQ(::chown(path.c_str(), 0, 0), 0);
  ::chmod(path.c_str(), 0666);
  const struct stat before = stat_of(path);

  EXPECT_EQ(write_as_unprivileged_user(document), "");
  EXPECT_EQ(read_file(path), serialise_state(document));
  const struct stat after = stat_of(path);
  EXPECT_NE(after.st_ino, before.st_ino) << "the file was written in place, not replaced";
  EXPECT_EQ(after.st_uid, 65534u);
  EXPECT_EQ(after.st_mode & 07777, 0666u);
  EXPECT_EQ(entries_in(folder), 1u);
}

TEST_F(StateFolder, RootLeavesTheFileToItsOwner) {
  if (::geteuid() != 0) {
    GTEST_SKIP() << "needs root";
  }
  ::chmod(path.c_str(), 0600);
  const struct stat before = stat_of(path);

  write_state_file(path, document);
  const struct stat after = stat_of(path);
  EXPECT_NE(after.st_ino, before.st_ino) << "the file was written in place, not replaced";
  EXPECT_EQ(after.st_uid, 65534u);
  EXPECT_EQ(after.st_gid, 65534u);
  EXPECT_EQ(after.st_mode & 07777, 0600u);
  // The owner can still write it.
  StateDocument later = document;
  later["reopen_varenta_after_update"] = false;
  EXPECT_EQ(write_as_unprivileged_user(later), "");
  EXPECT_EQ(read_file(path), serialise_state(later));
}

TEST_F(StateFolder, RootThatMayNotGiveFilesAwayWritesInPlace) {
  if (::geteuid() != 0) {
    GTEST_SKIP() << "needs root";
  }
  const struct stat before = stat_of(path);
  ASSERT_EQ(write_in_child(document, [] { return drop_capability(CAP_CHOWN); }), "");
  EXPECT_EQ(read_file(path), serialise_state(document));
  const struct stat after = stat_of(path);
  EXPECT_EQ(after.st_ino, before.st_ino) << "the file was replaced, not written in place";
  EXPECT_EQ(after.st_uid, 65534u);
  EXPECT_EQ(entries_in(folder), 1u);
}

TEST_F(StateFolder, EveryHardLinkSeesTheNewContent) {
  const fs::path other = dir / "other name.dat";
  fs::create_hard_link(path, other);
  const struct stat before = stat_of(path);

  write_state_file(path, document);
  EXPECT_EQ(read_file(path), serialise_state(document));
  EXPECT_EQ(read_file(other), serialise_state(document));
  const struct stat after = stat_of(path);
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(after.st_nlink, 2u);
  EXPECT_EQ(after.st_uid, before.st_uid);
  EXPECT_EQ(entries_in(folder), 1u);
}

TEST_F(StateFolder, RootWithoutCapFownerKeepsTheOwnerAndTheMode) {
  if (::geteuid() != 0) {
    GTEST_SKIP() << "needs root";
  }
  ::chmod(path.c_str(), 0600);

  EXPECT_EQ(write_in_child(document, [] { return drop_capability(CAP_FOWNER); }), "");
  EXPECT_EQ(read_file(path), serialise_state(document));
  const struct stat after = stat_of(path);
  EXPECT_EQ(after.st_uid, 65534u);
  EXPECT_EQ(after.st_gid, 65534u);
  EXPECT_EQ(after.st_mode & 07777, 0600u);
  EXPECT_EQ(entries_in(folder), 1u);
}

TEST_F(StateFolder, AStickyFolderGetsTheFileOfAnotherOwnerWrittenInPlace) {
  if (::geteuid() != 0) {
    GTEST_SKIP() << "needs root to make a file that someone else owns";
  }
  // As /tmp: everyone may add files, only a file's owner may replace it.
  ::chmod(folder.c_str(), 01777);
  ASSERT_EQ(::chown(path.c_str(), 0, 0), 0);
  ::chmod(path.c_str(), 0666);
  const struct stat before = stat_of(path);

  EXPECT_EQ(write_as_unprivileged_user(document), "");
  EXPECT_EQ(read_file(path), serialise_state(document));
  const struct stat after = stat_of(path);
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(after.st_uid, 0u);
  EXPECT_EQ(after.st_mode & 07777, 0666u);
  EXPECT_EQ(entries_in(folder), 1u);
}

TEST_F(StateFolder, AStateFileThatIsABindMountIsWrittenInPlace) {
  if (::geteuid() != 0) {
    GTEST_SKIP() << "needs root to mount";
  }
  // The folder lets the user replace files; the mount point alone cannot be.
  ASSERT_EQ(::chown(folder.c_str(), 65534, 65534), 0);
  const fs::path bound = dir / "bound.dat";
  write_file(bound, "{\"bound\": true}");
  ASSERT_EQ(::chown(bound.c_str(), 65534, 65534), 0);
  {
    ScopedMount mount(bound.string(), path, nullptr, MS_BIND, nullptr);
    if (!mount.mounted()) {
      GTEST_SKIP() << "cannot bind-mount a file here: " << mount.why_not();
    }
    EXPECT_EQ(write_as_unprivileged_user(document), "");
    EXPECT_EQ(read_file(path), serialise_state(document));
    EXPECT_EQ(entries_in(folder), 1u);
  }
  EXPECT_EQ(read_file(bound), serialise_state(document));
  EXPECT_EQ(read_file(path), "{\"old\": true}") << "the file under the mount was written";
}

TEST_F(StateFolder, TemporaryFilesLeftByAnEarlierProcessWithTheSameIdArePassedOver) {
  // The child's counter goes on from this process's, which has saved a few
  // times at most, so its first names are among those left behind.
  const struct {
    int left_behind;
    bool saved;
  } cases[] = {{64, true}, {1100, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.left_behind);
    write_file(path, "{\"old\": true}");
    const std::string failure = write_in_child(document, [&] {
      const std::string stem = (folder / ".sys_cache.dat.tmp-").string() + std::to_string(::getpid()) + "-";
      for (int n = 1; n <= c.left_behind; ++n) write_file(stem + std::to_string(n), "left behind");
      return true;
    });
    if (c.saved) {
      EXPECT_EQ(failure, "");
      EXPECT_EQ(read_file(path), serialise_state(document));
    } else {
      // Named after the temporary file, not the state file, which is whole.
      EXPECT_NE(failure.find("File exists: '" + (folder / ".sys_cache.dat.tmp-").string()), std::string::npos)
          << failure;
      EXPECT_EQ(read_file(path), "{\"old\": true}");
    }
    EXPECT_EQ(entries_in(folder), static_cast<size_t>(c.left_behind) + 1);
    for (const auto& entry : fs::directory_iterator(folder)) {
      if (entry.path() != path) {
        EXPECT_EQ(read_file(entry.path()), "left behind") << entry.path();
        fs::remove(entry.path());
      }
    }
  }
}

struct AclCase {
  const char* name;
  bool inherited;  // from the folder's default ACL, else set on the file
  mode_t mode;
};

void PrintTo(const AclCase& c, std::ostream* out) { *out << c.name; }

class StateFolderWithAcl : public StateFolder, public ::testing::WithParamInterface<AclCase> {};

// A new file would lose the file's ACL, or gain the folder's: either way
// other users would get other rights.
TEST_P(StateFolderWithAcl, TheFileKeepsWhoMayReadIt) {
  if (::geteuid() != 0) {
    GTEST_SKIP() << "needs root to make files of two other users";
  }
  const AclCase& c = GetParam();
  ASSERT_EQ(::chown(folder.c_str(), 65534, 65534), 0);
  ::chmod(path.c_str(), c.mode);
  const bool set = c.inherited ? set_acl({"-d", "-m", "u:1:rw", folder.string()})
                               : set_acl({"-m", "u:1:rw", path.string()});
  if (!set) {
    GTEST_SKIP() << "setfacl is missing or the file system takes no ACL";
  }
  const struct stat before = stat_of(path);
  const std::string acl = acl_of(path);
  ASSERT_EQ(acl.find("user:1:rw-") != std::string::npos, !c.inherited) << acl;

  EXPECT_EQ(write_as_unprivileged_user(document), "");
  EXPECT_EQ(read_file(path), serialise_state(document));
  const struct stat after = stat_of(path);
  EXPECT_EQ(after.st_mode & 07777, before.st_mode & 07777);
  EXPECT_EQ(after.st_uid, 65534u);
  // The second user's entry, the owning group's and the mask, as they were.
  EXPECT_EQ(acl_of(path), acl);
  EXPECT_EQ(read_as_second_user(path, serialise_state(document)), c.inherited ? 3 : 0);
  EXPECT_EQ(entries_in(folder), 1u);
}

INSTANTIATE_TEST_SUITE_P(Acl, StateFolderWithAcl,
                         ::testing::Values(AclCase{"OnTheFile", false, 0600},
                                           AclCase{"InheritedFromTheFolder", true, 0640}),
                         [](const ::testing::TestParamInfo<AclCase>& param) { return std::string(param.param.name); });

// A full disk refuses a save that needs more room than the old text had
// before anything has changed, whether the file is written in place (here:
// it has a second hard link) or was to be replaced: a replacement that runs
// out of room writes in place instead, as that needs room only for what
// the new text adds.
TEST(StateFileWrite, AFullDiskRefusesOnlyASaveThatNeedsMoreRoomAndLeavesTheFileWhole) {
  if (::geteuid() != 0) {
    GTEST_SKIP() << "needs root to mount a small file system";
  }
  const size_t page = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
  TempDir dir;
  const fs::path disk = dir / "disk";
  fs::create_directories(disk);
  const std::string size = "size=" + std::to_string(16 * page);
  ScopedMount mount("mirelo-test", disk, "tmpfs", 0, size.c_str());
  if (!mount.mounted()) {
    GTEST_SKIP() << "cannot mount a tmpfs here: " << mount.why_not();
  }
  const fs::path path = disk / "sys_cache.dat";
  const auto text_of = [](size_t padding) {
    StateDocument document = read_and_normalise("{}");
    document["padding"] = std::string(padding, 'x');
    return document;
  };
  const struct {
    const char* what;
    size_t old_padding;
    size_t new_padding;
    bool saved;
  } cases[] = {
      {"longer, needs more room", page / 8, page * 5 / 2, false},
      {"shorter", page * 9 / 2, page / 8, true},
      {"longer, fits the room the old text has", page * 5 / 4, page * 7 / 4, true},
  };
  for (const bool linked : {true, false}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.what) + (linked ? ", linked" : ", replaced"));
      const std::string old = serialise_state(text_of(c.old_padding));
      const StateDocument document = text_of(c.new_padding);
      write_file(path, old);
      if (linked) fs::create_hard_link(path, disk / "other name.dat");
      {
        const UniqueFd filler(::open((disk / "filler").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
        const std::string block(page, 'f');
        while (write_all(filler.get(), block) == 0) {
        }
      }

      std::string failure;
      try {
        write_state_file(path, document);
      } catch (const std::runtime_error& e) {
        failure = e.what();
      }
      if (c.saved) {
        EXPECT_EQ(failure, "");
        EXPECT_EQ(read_file(path), serialise_state(document));
      } else {
        EXPECT_NE(failure.find("No space left on device: '" + path.string() + "'"), std::string::npos) << failure;
        EXPECT_EQ(read_file(path), old);
      }
      EXPECT_EQ(entries_in(disk), linked ? 3u : 2u) << "temporary file left";
      for (const char* name : {"sys_cache.dat", "other name.dat", "filler"}) fs::remove(disk / name);
    }
  }
}

}  // namespace
}  // namespace mirelo::testing
