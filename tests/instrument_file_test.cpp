// Finding the library's main instrument file and handing it to the opener.
#include "host/instrument_file.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>

#include "app/instrument_selector_app.h"
#include "host/platform_tools.h"
#include "tests/support/fake_tools.h"
#include "tests/support/temp_dir.h"
#include "tests/support/tk_session.h"

namespace mirelo::testing {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// A library folder with blanks in its path, and helpers to fill it.
struct Library {
  // Creates the library folder itself, so every case starts from an existing empty folder rather
  // than a missing one.
  Library() { fs::create_directories(root); }
  // Every file holds the same content; the search goes by names only.
  void file(const std::string& relative) { write_file(root / relative, "nki"); }
  void folder(const std::string& relative) { fs::create_directories(root / relative); }
  // Creates the parent folders first, since create_symlink does not; the target may not exist,
  // which gives a dangling link.
  void link(const std::string& relative, const fs::path& target) {
    fs::create_directories((root / relative).parent_path());
    fs::create_symlink(target, root / relative);
  }
  std::string path(const std::string& relative) const { return (root / relative).string(); }
  // The search starts at the library folder itself, not at the installation folder above it.
  std::optional<std::string> find() const { return find_main_instrument(root.string()); }

  // Declared before install and root, which are built from it, so it is constructed first; both of
  // the derived paths contain blanks.
  TempDir dir;
  fs::path install = dir / "my libs";
  fs::path root = install / "Varenta Pro";
};

// The names in a folder in the order the file system lists them.
std::vector<std::string> listing_order(const fs::path& folder) {
  // Uses readdir so the names come in the raw, unsorted order of the file system, the order the
  // search itself meets; a folder that cannot be opened gives an empty list.
  std::vector<std::string> names;
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) return names;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  ::closedir(dir);
  return names;
}

// Gives names.size() for a name that is absent, so a missing name counts as listed last.
size_t position(const std::vector<std::string>& names, const std::string& name) {
  return static_cast<size_t>(std::find(names.begin(), names.end(), name) - names.begin());
}

TEST(InstrumentFile, NameTest) {
  // A match needs the name to end in ".nki" and to contain "varenta" anywhere, both in any case; a
  // suffix after ".nki", another extension, or "varent" fails.
  const std::pair<const char*, bool> cases[] = {
      {"Varenta Pro.nki", true}, {"VARENTA.NKI", true},      {"my varenta legacy.Nki", true},
      {"xVarEntAx.nKi", true},   {".nki varenta.nki", true}, {"varenta.nki.bak", false},
      {"other.nki", false},      {"varenta.nkx", false},     {"Varenta", false},
      {".nki varenta", false},   {"varent.nki", false},
  };
  for (const auto& [name, matches] : cases) EXPECT_EQ(is_library_instrument_name(name), matches) << name;
}

TEST(InstrumentFile, PreferredNamesComeFirstInTheirOrder) {
  enum Kind { file, folder, linked_file, dangling_link };
  struct Case {
    std::vector<std::pair<std::string, Kind>> entries;
    std::string expected;
  };
  // Preferred names win in the order "Varenta Pro.nki", "Varenta Pro 2.0.nki", "Varenta Pro
  // 2.nki"; a folder or a link to a file under the first name is still returned, while a dangling
  // link is passed over for the next name.
  const Case cases[] = {
      {{{"Varenta Pro 2.nki", file}, {"Varenta Pro 2.0.nki", file}, {"Varenta Pro.nki", file}}, "Varenta Pro.nki"},
      {{{"Varenta Pro 2.nki", file}, {"Varenta Pro 2.0.nki", file}}, "Varenta Pro 2.0.nki"},
      {{{"Varenta Pro 2.nki", file}}, "Varenta Pro 2.nki"},
      {{{"Varenta Pro.nki", folder}, {"Varenta Pro 2.nki", file}}, "Varenta Pro.nki"},
      {{{"Varenta Pro.nki", linked_file}, {"Varenta Pro 2.nki", file}}, "Varenta Pro.nki"},
      {{{"Varenta Pro.nki", dangling_link}, {"Varenta Pro 2.0.nki", file}}, "Varenta Pro 2.0.nki"},
      // A preferred name wins over every file the walk would meet.
      {{{"a varenta.nki", file}, {"Varenta Pro 2.nki", file}}, "Varenta Pro 2.nki"},
  };
  for (const Case& c : cases) {
    Library library;
    // The link target lives in the temporary folder outside the library, so a linked file points
    // at a real file the walk itself would never meet.
    write_file(library.dir / "elsewhere.bin", "x");
    for (const auto& [name, kind] : c.entries) {
      switch (kind) {
        case file:
          library.file(name);
          break;
        case folder:
          library.folder(name);
          break;
        case linked_file:
          library.link(name, library.dir / "elsewhere.bin");
          break;
        case dangling_link:
          library.link(name, library.dir / "gone.bin");
          break;
      }
    }
    EXPECT_EQ(library.find(), library.path(c.expected)) << c.expected;
  }
}

TEST(InstrumentFile, TheWalkFindsAMatchAtAnyDepthAndPassesOthersOver) {
  Library library;
  // None of these match: another name, another extension, a name with no extension, and a suffix
  // after ".nki".
  for (const char* name : {"other.nki", "varenta.txt", "notes", "a/varenta.nkx", "a/Varenta Pro.nki.old"}) {
    library.file(name);
  }
  EXPECT_EQ(library.find(), std::nullopt);
  // Found two levels down, in a folder whose name holds a blank, with the name in capitals.
  library.file("a/b c/Deep VARENTA Piano.NKI");
  EXPECT_EQ(library.find(), library.path("a/b c/Deep VARENTA Piano.NKI"));
}

TEST(InstrumentFile, AFoldersFilesComeBeforeItsSubfolders) {
  Library library;
  library.file("sub/deeper/varenta d.nki");
  library.file("sub/varenta s.nki");
  // Files of a folder come before its subfolders, so the match in sub wins over the one in
  // sub/deeper.
  EXPECT_EQ(library.find(), library.path("sub/varenta s.nki"));
  library.file("z varenta.nki");
  // A file at the top now wins over everything in sub, though "z" sorts late: depth decides before
  // names do.
  EXPECT_EQ(library.find(), library.path("z varenta.nki"));
}

TEST(InstrumentFile, TheListingOrderDecidesAndEachSubtreeIsWalkedWhole) {
  Library library;
  library.file("one varenta.nki");
  library.file("two varenta.nki");
  // The expected winner is read from the real listing order, since the search follows that order
  // and not the alphabet.
  const auto top = listing_order(library.root);
  const bool one_first = position(top, "one varenta.nki") < position(top, "two varenta.nki");
  EXPECT_EQ(library.find(), library.path(one_first ? "one varenta.nki" : "two varenta.nki"));

  Library nested;
  nested.file("p/deep/varenta p.nki");
  nested.file("q/varenta q.nki");
  const auto folders = listing_order(nested.root);
  const bool p_first = position(folders, "p") < position(folders, "q");
  // Each subtree is walked whole: if p is listed first, its deeper match wins over the shallower
  // one in q.
  EXPECT_EQ(nested.find(), nested.path(p_first ? "p/deep/varenta p.nki" : "q/varenta q.nki"));
}

TEST(InstrumentFile, ALinkedFolderIsNotEnteredButALinkedFileCounts) {
  Library library;
  write_file(library.dir / "elsewhere/varenta x.nki", "nki");
  write_file(library.dir / "elsewhere/target.bin", "nki");
  // Neither a linked folder nor a link whose target is a folder counts, even though the second
  // link's own name matches.
  library.link("linked", library.dir / "elsewhere");
  library.link("linked.nki varenta.nki", library.dir / "elsewhere");  // a folder, by its target
  EXPECT_EQ(library.find(), std::nullopt);
  // A link to a file counts by its own name, although the name of its target does not match.
  library.link("sub/varenta link.nki", library.dir / "elsewhere/target.bin");
  EXPECT_EQ(library.find(), library.path("sub/varenta link.nki"));
}

TEST(InstrumentFile, AMissingLibraryFolderFindsNothing) {
  TempDir dir;
  // A missing folder and a path that is a file both give nothing, without throwing.
  EXPECT_EQ(find_main_instrument((dir / "nowhere" / "Varenta Pro").string()), std::nullopt);
  write_file(dir / "a file", "x");
  EXPECT_EQ(find_main_instrument((dir / "a file").string()), std::nullopt);
}

// Runs the search as an unprivileged user (uid 65534) when the tests run as
// root, who could list any folder; "-" stands for nothing.
std::string find_as_unprivileged_user(const fs::path& library_root) {
  // Without root rights, folders of mode 0 already cannot be listed, so the search runs in this
  // process.
  if (::geteuid() != 0) return find_main_instrument(library_root.string()).value_or("-");
  // The pipe carries the found path from the child back to the parent.
  int result[2];
  if (::pipe(result) != 0) return "pipe failed";
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(result[0]);
    // The group is dropped before the user, since after setuid the process could no longer change
    // its group; exit code 2 marks a failed drop and 3 a short write.
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(2);
    const std::string found = find_main_instrument(library_root.string()).value_or("-");
    const ssize_t written = ::write(result[1], found.data(), found.size());
    ::_exit(written == static_cast<ssize_t>(found.size()) ? 0 : 3);
  }
  ::close(result[1]);
  std::string found;
  char buffer[4096];
  // Reads until end of file, which comes once the child exits, because the parent closed its own
  // write end first.
  for (ssize_t got; (got = ::read(result[0], buffer, sizeof buffer)) > 0;)
    found.append(buffer, static_cast<size_t>(got));
  ::close(result[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  // Any abnormal or non-zero exit gives "child failed", which cannot be mistaken for "-" or a
  // path.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return "child failed";
  return found;
}

TEST(InstrumentFile, FoldersThatCannotBeListedAreSkipped) {
  Library library;
  ::chmod(library.dir.path().c_str(), 0755);
  // The temporary folder is opened to 0755 above so the unprivileged user can reach the library;
  // the locked folder of mode 0 then hides its file.
  library.file("locked/varenta hidden.nki");
  ::chmod((library.root / "locked").c_str(), 0);
  EXPECT_EQ(find_as_unprivileged_user(library.root), "-");

  // The first folder listed cannot be listed itself; the walk goes on with
  // the next one.
  Library several;
  ::chmod(several.dir.path().c_str(), 0755);
  for (const char* name : {"d1", "d2", "d3"}) several.file(std::string(name) + "/varenta " + name + ".nki");
  // The first folder listed is locked, so the walk must go on to the second one listed.
  const auto order = listing_order(several.root);
  ASSERT_EQ(order.size(), 3u);
  ::chmod((several.root / order[0]).c_str(), 0);
  EXPECT_EQ(find_as_unprivileged_user(several.root), several.path(order[1] + "/varenta " + order[1] + ".nki"));

  // The library folder itself: not even the preferred names are seen.
  library.file("Varenta Pro.nki");
  ::chmod(library.root.c_str(), 0);
  // Mode 0 on the library folder hides even the preferred name; the mode is set back afterwards so
  // the folder can be removed.
  EXPECT_EQ(find_as_unprivileged_user(library.root), "-");
  ::chmod(library.root.c_str(), 0755);
}

// The operations of the application object, on its state document.
struct AppWithLibrary {
  AppWithLibrary() {
    // The document records an installation folder that ends with a separator, and the reopen
    // preference on.
    StateDocument document = StateDocument::object();
    document["pianos"] = StateDocument::object();
    document["install_path"] = library.install.string() + "/";
    document["language"] = "en";
    document["reopen_varenta_after_update"] = true;
    app = std::make_unique<InstrumentSelectorApp>(tk.interp(), document, library.dir / "sys_cache.dat");
  }
  // Declared first, so the fake tools exist before the application object and outlive it.
  FakeTools tools;
  Library library;
  TkSession tk;
  std::unique_ptr<InstrumentSelectorApp> app;
};

TEST(InstrumentFile, FindLooksUnderTheRecordedInstallationFolder) {
  AppWithLibrary a;
  a.library.file("Varenta Pro.nki");
  // No second separator after the one the recorded folder ends with.
  EXPECT_EQ(a.app->find_varenta_nki(), a.library.install.string() + "/Varenta Pro/Varenta Pro.nki");
  a.app->state_data["install_path"] = a.library.install.string();
  EXPECT_EQ(a.app->find_varenta_nki(), a.library.install.string() + "/Varenta Pro/Varenta Pro.nki");

  // Empty text, null, false and 0 all count as no recorded folder, as does a missing key.
  for (const StateDocument& nothing :
       {StateDocument(""), StateDocument(nullptr), StateDocument(false), StateDocument(0)}) {
    a.app->state_data["install_path"] = nothing;
    EXPECT_EQ(a.app->find_varenta_nki(), std::nullopt) << nothing.dump();
  }
  a.app->state_data.erase("install_path");
  EXPECT_EQ(a.app->find_varenta_nki(), std::nullopt);

  // A recorded folder that is not text is the caller's error.
  a.app->state_data["install_path"] = 5;
  // A number other than 0 is true but not text, so both the search and the reopen throw
  // runtime_error.
  EXPECT_THROW(a.app->find_varenta_nki(), std::runtime_error);
  EXPECT_THROW(a.app->reopen_varenta_pro(), std::runtime_error);
  a.app->reopen_varenta_after_update.set(false);
  // With the preference off the reopen does not read the recorded folder at all, so it does not
  // throw.
  EXPECT_NO_THROW(a.app->reopen_varenta_pro());
}

TEST(InstrumentFile, ReopenHandsTheFileToTheOpenerWithoutWaiting) {
  AppWithLibrary a;
  a.tools.add(OPENER_TOOL, {0}, 2.0);
  a.library.file("Sub Folder/Varenta Piano.nki");

  const auto before = std::chrono::steady_clock::now();
  a.app->reopen_varenta_pro();
  // The reopen must return within a second; the opener's call is only checked afterwards, waiting
  // up to 10 seconds.
  EXPECT_LT(std::chrono::steady_clock::now() - before, 1s);
  ASSERT_TRUE(a.tools.wait_for_calls(1, 10s));
  // The opener gets one argument, the full path, here found in a subfolder because no preferred
  // name exists.
  EXPECT_EQ(a.tools.argvs(),
            (std::vector<std::vector<std::string>>{{OPENER_TOOL, a.library.path("Sub Folder/Varenta Piano.nki")}}));

  // The preference off, or nothing to open: nothing is started.
  a.app->reopen_varenta_after_update.set(false);
  a.app->reopen_varenta_pro();
  a.app->reopen_varenta_after_update.set(true);
  fs::remove_all(a.library.root);
  a.app->reopen_varenta_pro();
  a.library.file("Varenta Pro.nki");
  a.app->state_data["install_path"] = "";
  a.app->reopen_varenta_pro();
  // The preference off, a removed library folder and an empty recorded folder each start nothing,
  // so the call count stays at one.
  EXPECT_FALSE(a.tools.wait_for_calls(2, 500ms));
}

TEST(InstrumentFile, ReopenWithoutAnOpenerIsQuiet) {
  // With no opener among the fake tools, the reopen neither throws nor writes anything to standard
  // error.
  AppWithLibrary a;  // its fake tools hold no opener
  a.library.file("Varenta Pro.nki");
  ::testing::internal::CaptureStderr();
  EXPECT_NO_THROW(a.app->reopen_varenta_pro());
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

}  // namespace
}  // namespace mirelo::testing
