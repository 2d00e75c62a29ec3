// Fetching into files through their temporary files, and what every kind
// of failure leaves on disk.
#include "update/file_download.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <thread>

#include "sys/writeback.h"
#include "tests/support/flush_log.h"
#include "tests/support/https_server.h"
#include "tests/support/sample_data.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"
#include "update/temp_file.h"

namespace mirelo::testing {
namespace {

namespace fs = std::filesystem;

class FileDownloadTest : public ::testing::Test {
 protected:
  FileDownloadTest() { env.clear_proxies(); }

  std::vector<size_t> stream(const std::string& url, const fs::path& dest) {
    std::vector<size_t> lengths;
    download_streamed(client, url, dest.string(), [&](size_t length) { lengths.push_back(length); });
    return lengths;
  }

  // Every path under the temporary folder, for "nothing changed" checks.
  std::vector<std::string> tree() {
    std::vector<std::string> paths;
    for (const auto& entry : fs::recursive_directory_iterator(dir.path())) {
      paths.push_back(fs::relative(entry.path(), dir.path()).string());
    }
    std::sort(paths.begin(), paths.end());
    return paths;
  }

  ScopedEnv env;
  TempDir dir;
  HttpsServer server;
  HttpClient client{HttpOptions{HttpsServer::ca_file(), 2}};
};

TEST_F(FileDownloadTest, TheTemporaryFileIsTheDestinationWithTmpAppended) {
  EXPECT_EQ(temp_path_for("/lib/Samples/Grand Close.nkx"), "/lib/Samples/Grand Close.nkx.tmp");
}

TEST_F(FileDownloadTest, AStreamedBodyReplacesTheDestinationInMissingFolders) {
  const std::string bytes = sample_bytes(100 * 1000 + 3);
  server.serve_bytes("/f.nkx", bytes);
  const fs::path dest = dir / "Varenta Pro/Samples/Grand.nkx";
  std::vector<size_t> lengths = stream(server.url("/f.nkx"), dest);
  EXPECT_EQ(read_file(dest), bytes);
  EXPECT_FALSE(fs::exists(temp_path_for(dest.string())));
  size_t sum = 0;
  for (size_t length : lengths) {
    EXPECT_GT(length, 0u);
    EXPECT_LE(length, kHttpPieceSize);
    sum += length;
  }
  EXPECT_EQ(sum, bytes.size());

  // Again over an existing file and a longer stale temporary file.
  write_file(dest, "old content");
  write_file(temp_path_for(dest.string()), sample_bytes(500 * 1000));
  server.serve_bytes("/f.nkx", "new");
  stream(server.url("/f.nkx"), dest);
  EXPECT_EQ(read_file(dest), "new");
  EXPECT_FALSE(fs::exists(temp_path_for(dest.string())));

  // An empty body gives an empty file and no piece.
  server.serve_status("/empty", 200);
  EXPECT_TRUE(stream(server.url("/empty"), dest).empty());
  EXPECT_TRUE(fs::exists(dest));
  EXPECT_EQ(fs::file_size(dest), 0u);
}

TEST_F(FileDownloadTest, AFailedConnectionOrStatusChangesNothingOnDisk) {
  server.serve_status("/missing", 404);
  server.serve_status("/broken", 503);
  HttpsServer untrusted(ServerCertificate::untrusted);
  untrusted.serve_bytes("/f", "x");
  write_file(dir / "existing/Grand.nkx", "old");
  const auto before = tree();
  for (const std::string& url : {server.url("/missing"), server.url("/broken"), untrusted.url("/f"),
                                 std::string("https://127.0.0.1:1/f")}) {
    for (const fs::path& dest : {dir / "new/folder/Grand.nkx", dir / "existing/Grand.nkx"}) {
      EXPECT_THROW(stream(url, dest), HttpError) << url;
      EXPECT_THROW(download_whole(client, url, dest.string()), HttpError) << url;
      EXPECT_EQ(tree(), before) << url;
      EXPECT_EQ(read_file(dir / "existing/Grand.nkx"), "old");
    }
  }
}

TEST_F(FileDownloadTest, ABreakInTheBodyLeavesThePartialTemporaryFileForTheNextTransferToRewrite) {
  const std::string bytes = sample_bytes(30000);
  server.serve_cut_short("/cut", bytes, 90000);
  server.serve_stalled("/stalled", bytes, 90000);
  server.serve_unterminated_chunked("/endless", bytes);
  const fs::path dest = dir / "Samples/Grand.nkx";
  write_file(dest, "old");
  for (const std::string path : {"/cut", "/stalled", "/endless"}) {
    size_t received = 0;
    EXPECT_THROW(download_streamed(client, server.url(path), dest.string(), [&](size_t n) { received += n; }),
                 HttpError)
        << path;
    EXPECT_EQ(received, bytes.size()) << path;
    EXPECT_EQ(read_file(temp_path_for(dest.string())), bytes) << path;
    EXPECT_EQ(read_file(dest), "old") << path;
  }
  server.serve_bytes("/good", "complete");
  stream(server.url("/good"), dest);
  EXPECT_EQ(read_file(dest), "complete");
  EXPECT_FALSE(fs::exists(temp_path_for(dest.string())));
}

// A compressed body cut part way, its Content-Length matching what was
// sent: the transfer fails and the destination keeps its old file, streamed
// or whole.
TEST_F(FileDownloadTest, ACompressedBodyCutShortLeavesTheDestinationAsItWas) {
  const std::string text = sample_text(300 * 1000);
  const fs::path dest = dir / "Samples/Grand.nkx";
  for (ContentCoding coding : {ContentCoding::gzip, ContentCoding::x_gzip, ContentCoding::deflate,
                               ContentCoding::raw_deflate, ContentCoding::zstd}) {
    const std::string name = coding_name(coding);
    const std::string body = compress(text, coding);
    server.serve_with_codings("/half", body.substr(0, body.size() / 2), {name});
    // No byte at all, the body ending as the connection closes.
    server.serve_until_close("/nothing", "", {name});
    server.serve_with_codings("/whole", body, {name});
    const std::string expected = "the " + name + " body ends before its compressed stream does for url: ";
    for (int whole = 0; whole < 2; ++whole) {
      for (const std::string path : {"/half", "/nothing"}) {
        write_file(dest, "old");
        try {
          if (whole) {
            download_whole(client, server.url(path), dest.string());
          } else {
            stream(server.url(path), dest);
          }
          ADD_FAILURE() << name << path << ": no error";
        } catch (const HttpError& e) {
          EXPECT_EQ(std::string(e.what()), expected + server.url(path)) << name;
        }
        EXPECT_EQ(read_file(dest), "old") << name << path;
      }

      if (whole) {
        download_whole(client, server.url("/whole"), dest.string());
      } else {
        stream(server.url("/whole"), dest);
      }
      EXPECT_TRUE(read_file(dest) == text) << name;
      EXPECT_FALSE(fs::exists(temp_path_for(dest.string()))) << name;
    }
  }
}

// A whole body may be 16 MiB at most, however small it is compressed.
TEST_F(FileDownloadTest, AWholeBodyPastItsLimitLeavesTheDestinationAsItWas) {
  const fs::path dest = dir / "Pictures/Grand.png";
  server.serve_encoded("/most.png", std::string(kMostWholeBody, '\0'), ContentCoding::gzip);
  server.serve_encoded("/more.png", std::string(kMostWholeBody + 1, '\0'), ContentCoding::gzip);
  write_file(dest, "old");
  try {
    download_whole(client, server.url("/more.png"), dest.string());
    ADD_FAILURE() << "no error";
  } catch (const HttpError& e) {
    EXPECT_EQ(std::string(e.what()), "the body is larger than 16 MiB for url: " + server.url("/more.png"));
  }
  EXPECT_EQ(read_file(dest), "old");
  download_whole(client, server.url("/most.png"), dest.string());
  EXPECT_EQ(fs::file_size(dest), kMostWholeBody);
}

TEST_F(FileDownloadTest, FileSystemFailuresAfterTheStatus) {
  server.serve_bytes("/f", "fresh bytes");
  // A file where the folder should be: nothing is written.
  write_file(dir / "Samples", "a file, not a folder");
  EXPECT_THROW(stream(server.url("/f"), dir / "Samples/Grand.nkx"), std::runtime_error);
  EXPECT_THROW(download_whole(client, server.url("/f"), (dir / "Samples/Grand.nkx").string()), std::runtime_error);
  EXPECT_EQ(read_file(dir / "Samples"), "a file, not a folder");

  // A folder where the destination should be: the rename fails and leaves
  // the complete temporary file.
  fs::create_directories(dir / "Pictures/Grand.png/inside");
  for (int whole = 0; whole < 2; ++whole) {
    fs::remove(dir / "Pictures/Grand.png.tmp");
    const std::string dest = (dir / "Pictures/Grand.png").string();
    if (whole) {
      EXPECT_THROW(download_whole(client, server.url("/f"), dest), std::runtime_error);
    } else {
      EXPECT_THROW(stream(server.url("/f"), dest), std::runtime_error);
    }
    EXPECT_EQ(read_file(temp_path_for(dest)), "fresh bytes");
    EXPECT_TRUE(fs::is_directory(dir / "Pictures/Grand.png/inside"));
  }
}

TEST_F(FileDownloadTest, TheWholeBodyIsReceivedBeforeAnythingIsWritten) {
  const std::string bytes = sample_bytes(40000);
  server.serve_bytes("/picture.png", bytes);
  server.serve_cut_short("/cut.png", bytes, 80000);
  const fs::path dest = dir / "Resources/Pictures/Grand.png";
  download_whole(client, server.url("/picture.png"), dest.string());
  EXPECT_EQ(read_file(dest), bytes);
  EXPECT_FALSE(fs::exists(temp_path_for(dest.string())));

  // A break in the body leaves no temporary file: nothing was written yet.
  EXPECT_THROW(download_whole(client, server.url("/cut.png"), (dir / "Other/Grand.png").string()), HttpError);
  EXPECT_FALSE(fs::exists(dir / "Other"));
}

// The content of a temporary file reaches the disk before the rename puts
// it in place, for a streamed body (large enough to be written out while
// it arrives) and for a whole one; a flush that fails fails the transfer
// and leaves the destination as it was, the complete temporary file beside
// it.
TEST_F(FileDownloadTest, TheTemporaryFileIsFlushedBeforeItsRename) {
  const struct {
    const char* name;
    size_t size;
    bool whole;
  } cases[] = {{"streamed", (20 << 20) + 12345, false}, {"whole", 40000, true}};
  for (const auto& c : cases) {
    const std::string bytes = sample_bytes(c.size);
    server.serve_bytes("/f", bytes);
    const fs::path dest = dir / c.name / "Grand.nkx";
    write_file(dest, "old");
    const std::string temp = temp_path_for(dest.string());
    const auto fetch = [&] {
      if (c.whole) {
        download_whole(client, server.url("/f"), dest.string());
      } else {
        stream(server.url("/f"), dest);
      }
    };
    {
      // At every flush the destination is still old. The streamed file is
      // also flushed on the writeback thread while it arrives; the last
      // flush, on the transfer's thread, finds the temporary file complete.
      const std::thread::id transfer_thread = std::this_thread::get_id();
      FlushLog log([&](FlushTarget, const std::string& path) {
        return std::string(std::this_thread::get_id() == transfer_thread ? "final " : "early ") +
               std::to_string(fs::file_size(path)) + " " + read_file(dest);
      });
      fetch();
      EXPECT_EQ(read_file(dest), bytes) << c.name;
      const auto flushes = log.flushes();
      ASSERT_EQ(flushes.size() > 1, !c.whole) << c.name << ": " << flushes.size() << " flushes";
      for (size_t i = 0; i < flushes.size(); ++i) {
        EXPECT_EQ(flushes[i].target, FlushTarget::file);
        EXPECT_EQ(flushes[i].path, temp);
        EXPECT_TRUE(flushes[i].descriptor_is_path);
        if (i + 1 == flushes.size()) {
          EXPECT_EQ(flushes[i].seen, "final " + std::to_string(bytes.size()) + " old") << c.name;
        } else {
          const size_t size = std::stoul(flushes[i].seen.substr(6));
          EXPECT_EQ(flushes[i].seen, "early " + std::to_string(size) + " old") << c.name;
          EXPECT_GE(size, Writeback::kWindow) << c.name;
        }
      }
    }
    {
      FlushLog log;
      log.fail(temp, EIO);
      server.serve_bytes("/f", "newer");
      try {
        fetch();
        ADD_FAILURE() << c.name << ": no failure";
      } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), "cannot write the file '" + temp + "': Input/output error");
      }
      EXPECT_EQ(read_file(dest), bytes) << c.name;
      EXPECT_EQ(read_file(temp), "newer") << c.name;
    }
  }
}

// Every request to start writing a file out fails with `error` for the
// scope (0 lets them go on); counts the requests.
class WriteOutRequests {
 public:
  explicit WriteOutRequests(int error) {
    error_ = error;
    count_ = 0;
    set_write_out_observer(&observe);
  }
  ~WriteOutRequests() { set_write_out_observer(nullptr); }
  WriteOutRequests(const WriteOutRequests&) = delete;
  WriteOutRequests& operator=(const WriteOutRequests&) = delete;
  int count() const { return count_; }

 private:
  static int observe(int, std::uint64_t, std::uint64_t) {
    ++count_;
    return error_;
  }
  static inline std::atomic<int> error_{0};
  static inline std::atomic<int> count_{0};
};

// The writeback thread of a large streamed file: a system that refuses the
// request to start the writing-out (no such call, or not for this file)
// leaves the flushes to decide, and the thread asks no more for that file.
// A request or a flush of that thread that fails fails the transfer with
// the file's name and the reason, the destination as it was.
TEST_F(FileDownloadTest, TheWritebackThreadGoesOnWithoutTheWriteOutHintButNotPastAFailure) {
  const struct {
    int hint_error;
    int flush_error;
    const char* failure;  // nullptr: the transfer succeeds
  } cases[] = {
      {ENOSYS, 0, nullptr},
      {EINVAL, 0, nullptr},
      {EOPNOTSUPP, 0, nullptr},
      {EIO, 0, "Input/output error"},
      {0, EIO, "Input/output error"},
      {ENOSYS, ENOSPC, "No space left on device"},
  };
  const std::string bytes = sample_bytes(20 << 20);
  server.serve_bytes("/f", bytes);
  const fs::path dest = dir / "Samples/Grand.nkx";
  const std::string temp = temp_path_for(dest.string());
  for (const auto& c : cases) {
    const std::string name = std::string(std::strerror(c.hint_error)) + " / " + std::strerror(c.flush_error);
    write_file(dest, "old");
    const std::thread::id transfer_thread = std::this_thread::get_id();
    FlushLog log([&](FlushTarget, const std::string&) {
      return std::string(std::this_thread::get_id() == transfer_thread ? "final" : "early");
    });
    if (c.flush_error != 0) log.fail(temp, c.flush_error);
    const WriteOutRequests requests(c.hint_error);
    try {
      stream(server.url("/f"), dest);
      if (c.failure) ADD_FAILURE() << name << ": no failure";
    } catch (const std::runtime_error& e) {
      EXPECT_EQ(std::string(e.what()), c.failure ? "cannot write the file '" + temp + "': " + c.failure : "")
          << name;
    }
    std::vector<std::string> seen;
    for (const FlushLog::Flush& flush : log.flushes()) seen.push_back(flush.seen);
    if (c.failure) {
      // The writeback thread's failure, before any final flush.
      EXPECT_EQ(read_file(dest), "old") << name;
      EXPECT_EQ(seen, std::vector<std::string>(c.flush_error ? 1 : 0, "early")) << name;
    } else {
      EXPECT_TRUE(read_file(dest) == bytes) << name;
      EXPECT_FALSE(fs::exists(temp)) << name;
      EXPECT_EQ(requests.count(), 1) << name;
      ASSERT_GE(seen.size(), 2u) << name;
      EXPECT_EQ(seen.front(), "early") << name;
      EXPECT_EQ(seen.back(), "final") << name;
    }
  }
}

// A temporary file whose flush failed is closed: a further write or commit
// fails with a clear text and leaves the destination as it was.
TEST(TempFileAfterAFailedCommit, AFurtherCallFindsTheFileClosed) {
  for (const bool commit_again : {false, true}) {
    TempDir dir;
    const fs::path dest = dir / "Grand.nkx";
    write_file(dest, "old");
    const std::string temp = temp_path_for(dest.string());
    FlushLog log;
    log.fail(temp, EIO);
    TempFile file(dest.string());
    file.write("new");
    EXPECT_THROW(file.commit(), std::runtime_error);
    try {
      if (commit_again) {
        file.commit();
      } else {
        file.write("more");
      }
      ADD_FAILURE() << commit_again << ": no failure";
    } catch (const std::runtime_error& e) {
      EXPECT_EQ(std::string(e.what()), "cannot write the file '" + temp + "': it is closed") << commit_again;
    }
    EXPECT_EQ(read_file(dest), "old") << commit_again;
  }
}

}  // namespace
}  // namespace mirelo::testing
