/*
 * Checks how the samples and pictures folders are joined onto the recorded install_path, and how
 * create_folders behaves on existing folders and on paths that run into a file. Missing or false
 * values of install_path give no folder, while true values that are not text throw.
 */
#include "catalogue/library_folders.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "tests/support/temp_dir.h"

namespace mirelo::testing {
namespace {

StateDocument with_install_path(const std::string& json_value) {
  // Builds the document from raw JSON text, so each case can give install_path any JSON value.
  return StateDocument::parse("{\"install_path\": " + json_value + "}");
}

TEST(LibraryFolders, JoinedFromTheInstallationFolder) {
  const struct {
    const char* install_path;
    const char* samples;
    const char* pictures;
  } cases[] = {
      {R"("/Volumes/Music")", "/Volumes/Music/Varenta Pro/Samples", "/Volumes/Music/Varenta Pro/Resources/Pictures"},
      {R"("/Volumes/Music/")", "/Volumes/Music/Varenta Pro/Samples", "/Volumes/Music/Varenta Pro/Resources/Pictures"},
      {R"("~/Libs")", "~/Libs/Varenta Pro/Samples", "~/Libs/Varenta Pro/Resources/Pictures"},
      {R"("rel/./x//")", "rel/./x//Varenta Pro/Samples", "rel/./x//Varenta Pro/Resources/Pictures"},
  };
  for (const auto& c : cases) {
    StateDocument document = with_install_path(c.install_path);
    EXPECT_EQ(samples_folder_for(document), c.samples);
    EXPECT_EQ(pictures_folder_for(document), c.pictures);
  }
}

TEST(LibraryFolders, NothingWhileNoInstallationIsRecorded) {
  // Empty text, null, false, 0, [] and {} count as no installation, as does a missing key.
  for (const char* value : {R"("")", "null", "false", "0", "[]", "{}"}) {
    EXPECT_EQ(samples_folder_for(with_install_path(value)), std::nullopt) << value;
    EXPECT_EQ(pictures_folder_for(with_install_path(value)), std::nullopt) << value;
  }
  EXPECT_EQ(samples_folder_for(StateDocument::object()), std::nullopt);
}

TEST(LibraryFolders, ARecordedFolderThatIsNotTextIsAnError) {
  // A true value that is not text throws, so 5 throws while 0 gives nothing.
  for (const char* value : {"5", "true", "[1]", R"({"a": 1})"}) {
    EXPECT_THROW(samples_folder_for(with_install_path(value)), std::runtime_error) << value;
    EXPECT_THROW(pictures_folder_for(with_install_path(value)), std::runtime_error) << value;
  }
}

TEST(LibraryFolders, CreateFolders) {
  TempDir dir;
  const std::string deep = (dir / "a" / "b" / "c").string();
  create_folders(deep);
  EXPECT_TRUE(std::filesystem::is_directory(deep));
  // A second call on a folder that already exists does not throw.
  create_folders(deep);  // already there
  write_file(dir / "file", "x");
  // A path that is a file, or lies below a file, throws runtime_error.
  EXPECT_THROW(create_folders((dir / "file").string()), std::runtime_error);
  EXPECT_THROW(create_folders((dir / "file" / "below").string()), std::runtime_error);
}

}  // namespace
}  // namespace mirelo::testing
