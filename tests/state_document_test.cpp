#include "catalogue/state_document.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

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
      return std::string(e.what()).find("Permission denied") != std::string::npos ? 0 : 3;
    }
    return 1;
  });
  EXPECT_EQ(result, 0);
  EXPECT_EQ(read_file(path), "{}");
}

}  // namespace
}  // namespace mirelo::testing
