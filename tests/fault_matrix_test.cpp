// Whole update runs against the local HTTPS host, one fault at a time.
//
// Every run switches groups 13 and 14 on and group 18 off, so it deletes
// two pictures, fetches one, and then fetches six sample files in this
// order: 13's two, 14's two, 18's two ("off" variants). Each sample file's
// destination holds old bytes before the run. Unless a case says
// otherwise, the fault strikes the third file, 14's first, while its body
// is due, and the request is held until the test has seen the window
// answer. After the failed run:
// - the failure box names the cause;
// - every destination holds its old content or its complete new content;
// - the state file was not written;
// - the window answered while the worker waited;
// - once the fault is gone, the next run does the whole plan and succeeds.
#include <arpa/inet.h>
#include <malloc.h>
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <netinet/in.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <zstd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <csignal>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <ostream>
#include <thread>

#include "catalogue/catalogue.h"
#include "tests/support/dialog_driver.h"
#include "tests/support/stderr_capture.h"
#include "tests/support/update_road.h"
#include "tests/support/write_counter.h"
#include "update/file_download.h"
#include "update/temp_file.h"

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define MIRELO_SANITIZED 1
// From the sanitizer's runtime (GCC ships no header for it).
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#endif

namespace mirelo::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr const char* kOctets = "application/octet-stream";
// Full files at 1/256 of their catalogue size: 14's first is 120 KiB,
// many pieces long.
constexpr std::int64_t kDivisor = 256;

// One sample file of the run: where it goes and what it holds before.
struct PlannedFile {
  std::string url;
  fs::path dest;
  std::string old_bytes;
};

// The calling thread's file-permission override (root's CAP_DAC_OVERRIDE
// and its kin) taken away while the object lives. Capabilities belong to
// each thread, and a thread starts with those of the thread that made it:
// an update worker started meanwhile meets file permissions as an ordinary
// user does, while the rest of the test process keeps its own.
class WithoutPermissionOverride {
 public:
  WithoutPermissionOverride() {
    header_.version = _LINUX_CAPABILITY_VERSION_3;
    header_.pid = 0;
    if (::syscall(SYS_capget, &header_, saved_) != 0) throw std::runtime_error("capget failed");
    __user_cap_data_struct reduced[2] = {saved_[0], saved_[1]};
    for (int capability : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH, CAP_FOWNER}) {
      reduced[capability / 32].effective &= ~(1u << (capability % 32));
    }
    if (::syscall(SYS_capset, &header_, reduced) != 0) throw std::runtime_error("capset failed");
  }
  ~WithoutPermissionOverride() { ::syscall(SYS_capset, &header_, saved_); }
  WithoutPermissionOverride(const WithoutPermissionOverride&) = delete;
  WithoutPermissionOverride& operator=(const WithoutPermissionOverride&) = delete;

 private:
  __user_cap_header_struct header_{};
  __user_cap_data_struct saved_[2] = {};
};

// A port on 127.0.0.1 where nothing listens.
int closed_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  ::close(fd);
  return ntohs(address.sin_port);
}

// Files of this process may grow to `bytes` at most (up to the hard
// limit); writing beyond fails with EFBIG instead of a signal.
void limit_file_size_to(rlim_t bytes) {
  ::signal(SIGXFSZ, SIG_IGN);
  rlimit limit{};
  ::getrlimit(RLIMIT_FSIZE, &limit);
  limit.rlim_cur = std::min(bytes, limit.rlim_max);
  ::setrlimit(RLIMIT_FSIZE, &limit);
}

// zstd with a content checksum, so that a damaged frame cannot pass.
std::string zstd_with_checksum(const std::string& bytes) {
  ZSTD_CCtx* context = ZSTD_createCCtx();
  ZSTD_CCtx_setParameter(context, ZSTD_c_checksumFlag, 1);
  std::string out(ZSTD_compressBound(bytes.size()), '\0');
  const size_t size = ZSTD_compress2(context, out.data(), out.size(), bytes.data(), bytes.size());
  ZSTD_freeCCtx(context);
  if (ZSTD_isError(size)) throw std::runtime_error("zstd compression failed");
  out.resize(size);
  return out;
}

// `body` with one byte in its middle changed.
std::string damaged(std::string body) {
  body[body.size() / 2] = static_cast<char>(body[body.size() / 2] ^ 0x5A);
  return body;
}

// What the failure box says after its first paragraph. The program's own
// words (a status error, a file error) are checked as they are. libcurl's
// and OpenSSL's words, which a distribution's update may change, are checked
// on the parts that name the fault: the text ends with " for url: " and the
// address (the program's own), and what the library wrote before it holds
// each of `words`, case aside.
struct Cause {
  std::string own_text;            // the program's own words
  std::vector<std::string> words;  // or the library's words that name the fault
  std::string url;                 // and the address ("": the faulty file's)
};

Cause own_words(std::string text) { return {std::move(text), {}, {}}; }
Cause library_words(std::vector<std::string> words, std::string url = {}) {
  return {{}, std::move(words), std::move(url)};
}

std::string lower_case(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// An address of the catalogue as a transfer names it (blanks encoded).
std::string sent_address(std::string url) {
  for (size_t at; (at = url.find(' ')) != std::string::npos;) url.replace(at, 1, "%20");
  return url;
}

class FaultRoad : public UpdateRoad {
 protected:
  // The host goes first: its threads may be inside arrived().
  ~FaultRoad() override {
    release();
    host.reset();
    if (undo) undo();
  }

  // The library, the old bytes in every destination, the marks changed.
  // `before_files` runs once the folders exist, before anything is written
  // into them.
  void prepare(const fs::path& install_root = {}, const std::function<void()>& before_files = {}) {
    start({18}, kDivisor, false, install_root);
    if (before_files) before_files();
    write_file(pictures() / picture_of(13), "old picture");
    write_file(pictures() / picture_of(14), "old picture");
    write_file(pictures() / picture_of(18), "stale picture");
    for (size_t n : {13, 14, 18}) {
      for (const PianoFile& file : files_of(n)) {
        planned.push_back({n == 18 ? file.url_off : file.url_on, samples() / file.name, "old " + file.name});
        write_file(planned.back().dest, planned.back().old_bytes);
      }
    }
    host->before_serving([this](const std::string& path) { arrived(path); });
    for (size_t n : {13, 14, 18}) toggle(n);
    writes = std::make_unique<WriteCounter>(app().state_file);
  }

  const PlannedFile& faulty() const { return planned.at(2); }
  std::string faulty_path() const { return sandbox::path_of(faulty().url); }
  std::string new_bytes(const PlannedFile& file) const { return host->bytes_of(file.url); }

  // Answers `path` with `handler` instead of its file, as the host's own
  // routes do: the request counts as arrived first.
  void fault_route(const std::string& path, HttpsServer::Handler handler) {
    host->server.route(path, [this, path, handler](const httplib::Request& request, httplib::Response& response) {
      arrived(path);
      handler(request, response);
    });
  }
  // Runs `action` on the server's thread when `path` is asked for, before
  // it is answered.
  void when_requested(const std::string& path, std::function<void()> action) {
    std::lock_guard lock(mutex_);
    actions_[path] = std::move(action);
  }
  // Keeps the answer to `path` back until the test has looked at the window.
  void hold(const std::string& path) {
    std::lock_guard lock(mutex_);
    hold_path_ = path;
  }

  // While the worker waits for the held answer, a call posted from another
  // thread and a timer of the window both run at once.
  void expect_responsive_while_held() {
    ASSERT_TRUE(harness->tk.pump_until(
        [&] {
          std::lock_guard lock(mutex_);
          return held_;
        },
        20s))
        << "the held request never came";
    expect_window_answers();
    release();
  }

  void expect_window_answers() {
    std::atomic<bool> ran{false};
    Clock::time_point ran_at;
    const Clock::time_point posted_at = Clock::now();
    std::thread poster([&] { interp().post(0, [&] { ran_at = Clock::now(), ran = true; }); });
    poster.join();
    ASSERT_TRUE(harness->tk.pump_until([&] { return ran.load(); }, 10s));
    EXPECT_LT(ran_at - posted_at, 1s);

    bool fired = false;
    Clock::time_point fired_at;
    const Clock::time_point set_at = Clock::now();
    after(interp(), 20, [&] { fired_at = Clock::now(), fired = true; });
    ASSERT_TRUE(harness->tk.pump_until([&] { return fired; }, 10s));
    EXPECT_LT(fired_at - set_at, 1s);
  }

  // The run failed with a box naming `cause`; the first `files_done`
  // sample files hold their new bytes and every other its old bytes.
  void expect_failure(const Cause& cause, size_t files_done) {
    ASSERT_TRUE(wait_for_box("Error")) << (box_times.empty() ? "no box" : box_times.back().box.message);
    const std::string& message = box_times.back().box.message;
    EXPECT_EQ(message.rfind("Could not update the pianos.\n\n", 0), 0u) << message;
    if (cause.words.empty()) {
      EXPECT_NE(message.find(cause.own_text), std::string::npos) << message;
    } else {
      const std::string text = message.substr(message.find("\n\n") + 2);
      const std::string ending = " for url: " + (cause.url.empty() ? sent_address(faulty().url) : cause.url);
      EXPECT_TRUE(text.ends_with(ending)) << message;
      const std::string library_text = lower_case(text.substr(0, text.size() - std::min(ending.size(), text.size())));
      for (const std::string& word : cause.words) {
        EXPECT_NE(library_text.find(lower_case(word)), std::string::npos) << word << " in " << message;
      }
    }
    EXPECT_EQ(box_times.back().box.icon, "error");
    RecordProperty("failure_text", message.substr(message.find("\n\n") + 2));
    EXPECT_FALSE(progress_open());
    EXPECT_TRUE(update_button_shown());

    for (size_t i = 0; i < planned.size(); ++i) {
      const std::string now = read_file(planned[i].dest);
      EXPECT_EQ(now, i < files_done ? new_bytes(planned[i]) : planned[i].old_bytes) << planned[i].dest;
    }
    EXPECT_FALSE(fs::exists(pictures() / picture_of(13)));
    EXPECT_FALSE(fs::exists(pictures() / picture_of(14)));
    const std::string picture = read_file(pictures() / picture_of(18));
    EXPECT_TRUE(picture == "stale picture" || picture == sandbox::placeholder_png());

    EXPECT_EQ(writes->count(), 0);
    EXPECT_EQ(read_file(app().state_file), state_before);
  }

  // With the fault gone, the next press does the whole plan again.
  void expect_next_run_succeeds() {
    host->server.clear_requests();
    box_times.clear();
    press_update();
    ASSERT_TRUE(wait_for_box("Completed")) << (box_times.empty() ? "no box" : box_times.back().box.message);
    EXPECT_EQ(sample_requests().size(), planned.size());
    for (const PlannedFile& file : planned) EXPECT_EQ(read_file(file.dest), new_bytes(file)) << file.dest;
    EXPECT_EQ(read_file(pictures() / picture_of(18)), sandbox::placeholder_png());
    EXPECT_EQ(writes->count(), 1);
    const StateDocument written = parse_state_text(read_file(app().state_file));
    EXPECT_EQ(written["pianos"][group(13)], true);
    EXPECT_EQ(written["pianos"][group(14)], true);
    EXPECT_EQ(written["pianos"][group(18)], false);
    EXPECT_FALSE(update_button_shown());
  }

  void release() {
    {
      std::lock_guard lock(mutex_);
      released_ = true;
    }
    changed_.notify_all();
  }

  std::vector<PlannedFile> planned;
  std::unique_ptr<WriteCounter> writes;
  std::function<void()> undo;  // runs when the test ends, before the folders go

 private:
  // On the server's threads, for every request.
  void arrived(const std::string& path) {
    std::function<void()> action;
    {
      std::lock_guard lock(mutex_);
      auto it = actions_.find(path);
      if (it != actions_.end()) action = std::move(it->second), actions_.erase(it);
    }
    if (action) action();
    std::unique_lock lock(mutex_);
    if (path != hold_path_ || released_) return;
    held_ = true;
    changed_.wait_for(lock, 30s, [&] { return released_; });
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  std::map<std::string, std::function<void()>> actions_;
  std::string hold_path_;
  bool held_ = false;
  bool released_ = false;
};

class FaultMatrix;

// One fault: how to put it in place, which text names it, how many files
// are in place when it strikes, and how to take it away.
struct FaultCase {
  const char* name;
  std::function<void(FaultMatrix&)> before_files;  // optional
  std::function<void(FaultMatrix&)> apply;
  std::function<void(FaultMatrix&)> clear;
  Cause cause;
  size_t files_done = 2;
};

// The test output shows a case by its name.
void PrintTo(const FaultCase& fault, std::ostream* out) { *out << fault.name; }

class FaultMatrix : public FaultRoad, public ::testing::WithParamInterface<FaultCase> {
 public:
  // For the cases, which are not members.
  using FaultRoad::fault_route;
  using FaultRoad::faulty;
  using FaultRoad::faulty_path;
  using FaultRoad::hold;
  using FaultRoad::new_bytes;
  using FaultRoad::samples;
  using FaultRoad::undo;
  using FaultRoad::when_requested;
  using UpdateRoad::dir;
  using UpdateRoad::env;
  using UpdateRoad::host;

  std::unique_ptr<HttpsServer> bad_server;
  std::unique_ptr<WithoutPermissionOverride> ordinary_user;
  std::optional<Cause> cause;  // set by a case whose text depends on the machine or the run
};

// 40000 bytes of the faulty file, then the connection reset once the
// client has written some of them.
void reset_mid_body(FaultMatrix& t) {
  const std::string bytes = t.new_bytes(t.faulty());
  const std::string temp = temp_path_for(t.faulty().dest.string());
  CatalogueHost* host = t.host.get();
  t.fault_route(t.faulty_path(), [bytes, temp, host](const httplib::Request&, httplib::Response& response) {
    response.set_content_provider(bytes.size(), kOctets, [bytes, temp, host](size_t offset, size_t, httplib::DataSink& sink) {
      if (offset == 0) return sink.write(bytes.data(), 40000);
      const auto deadline = Clock::now() + 10s;
      std::error_code error;
      while (!(fs::exists(temp, error) && fs::file_size(temp, error) > 0) && Clock::now() < deadline) {
        std::this_thread::sleep_for(5ms);
      }
      host->proxy.reset_open_tunnels();
      std::this_thread::sleep_for(300ms);  // the proxy resets before this side closes
      return false;
    });
  });
  t.hold(t.faulty_path());
}

void cut_short(FaultMatrix& t) {
  const std::string bytes = t.new_bytes(t.faulty());
  t.fault_route(t.faulty_path(), [bytes](const httplib::Request&, httplib::Response& response) {
    response.set_content_provider(bytes.size(), kOctets, [bytes](size_t offset, size_t, httplib::DataSink& sink) {
      if (offset > 0) return false;  // closes the connection
      return sink.write(bytes.data(), 50000);
    });
  });
  t.hold(t.faulty_path());
}

void corrupt_body(FaultMatrix& t, const std::string& coding) {
  const std::string bytes = t.new_bytes(t.faulty());
  const std::string body = damaged(coding == "gzip" ? gzip_compress(bytes) : zstd_with_checksum(bytes));
  t.fault_route(t.faulty_path(), [body, coding](const httplib::Request&, httplib::Response& response) {
    response.set_header("Content-Encoding", coding);
    response.set_content(body, kOctets);
  });
  t.hold(t.faulty_path());
}

// The host answers with `certificate` from the faulty file on.
void bad_certificate(FaultMatrix& t, ServerCertificate certificate) {
  t.bad_server = std::make_unique<HttpsServer>(certificate);
  const int port = t.bad_server->port();
  CatalogueHost* host = t.host.get();
  const std::string before = sandbox::path_of(files_of(13)[1].url_on);
  t.when_requested(before, [host, port] { host->proxy.set_target_port(port); });
  t.hold(before);
}

void good_certificate(FaultMatrix& t) { t.host->proxy.set_target_port(t.host->server.port()); }

void redirect_to(FaultMatrix& t, const std::string& location) {
  t.fault_route(t.faulty_path(), [location](const httplib::Request&, httplib::Response& response) {
    response.set_redirect(location);
  });
  t.hold(t.faulty_path());
}

void serve_again(FaultMatrix& t) { t.host->serve_all(); }

const FaultCase kFaults[] = {
    {"ConnectionRefused", {},
     [](FaultMatrix& t) {
       const std::string port = std::to_string(closed_port());
       t.env.set("https_proxy", "http://127.0.0.1:" + port);
       // The first transfer, the placeholder picture's, cannot reach the proxy.
       t.cause = library_words({"connect", "127.0.0.1", port}, sent_address(PIANO_OFF_IMAGES.at(group(18)).url));
     },
     [](FaultMatrix& t) { t.host->route_through_proxy(t.env); }, {}, 0},
    {"ResetMidBody", {}, reset_mid_body, serve_again, library_words({"reset"})},
    {"BodyShorterThanItsLength", {}, cut_short, serve_again, library_words({"closed"})},
    {"CorruptGzipBody", {}, [](FaultMatrix& t) { corrupt_body(t, "gzip"); }, serve_again,
     library_words({"encoding"})},
    {"CorruptZstdBody", {}, [](FaultMatrix& t) { corrupt_body(t, "zstd"); }, serve_again,
     library_words({"encoding"})},
    {"UntrustedCertificate", {}, [](FaultMatrix& t) { bad_certificate(t, ServerCertificate::untrusted); },
     good_certificate, library_words({"certificate", "issuer"})},
    {"WrongHostName", {}, [](FaultMatrix& t) { bad_certificate(t, ServerCertificate::wrong_host); },
     good_certificate, library_words({"certificate", "downloads.mirelo.example"})},
    {"ExpiredCertificate", {}, [](FaultMatrix& t) { bad_certificate(t, ServerCertificate::expired); },
     good_certificate, library_words({"certificate", "expired"})},
    {"RedirectLoop", {},
     [](FaultMatrix& t) { redirect_to(t, "https://downloads.mirelo.example/varenta-pro/Norvik%20Clav.nkx"); },
     serve_again, library_words({"redirects", "30"})},
    {"RedirectToAFileAddress", {},
     [](FaultMatrix& t) {
       write_file(t.dir / "secret", "not for the library");
       redirect_to(t, "file://" + (t.dir / "secret").string());
       t.cause = library_words({"file", "not supported"}, "file://" + (t.dir / "secret").string());
     },
     serve_again, {}},
    {"RedirectToAnFtpAddress", {}, [](FaultMatrix& t) { redirect_to(t, "ftp://127.0.0.1/Norvik%20Clav.nkx"); },
     serve_again, library_words({"ftp", "not supported"}, "ftp://127.0.0.1/Norvik%20Clav.nkx")},
    {"Status500", {},
     [](FaultMatrix& t) {
       t.fault_route(t.faulty_path(), [](const httplib::Request&, httplib::Response& response) {
         response.status = 500;
         response.set_content("down", kOctets);
       });
       t.hold(t.faulty_path());
     },
     serve_again,
     own_words("500 Server Error: Internal Server Error for url: "
               "https://downloads.mirelo.example/varenta-pro/Norvik%20Clav.nkx")},
    {"SamplesFolderReadOnly", {},
     [](FaultMatrix& t) {
       t.ordinary_user = std::make_unique<WithoutPermissionOverride>();
       const fs::path samples = t.samples();
       t.when_requested(t.faulty_path(), [samples] { fs::permissions(samples, fs::perms(0555)); });
       t.hold(t.faulty_path());
     },
     [](FaultMatrix& t) {
       t.ordinary_user.reset();
       fs::permissions(t.samples(), fs::perms(0755));
     },
     own_words("Norvik Clav.nkx.tmp': Permission denied")},
    {"AFolderWhereTheTemporaryFileGoes", {},
     [](FaultMatrix& t) {
       fs::create_directories(temp_path_for(t.faulty().dest.string()) + "/inside");
       t.hold(t.faulty_path());
     },
     [](FaultMatrix& t) { fs::remove_all(temp_path_for(t.faulty().dest.string())); },
     own_words("Norvik Clav.nkx.tmp': Is a directory")},
    {"FullDisk",
     // A small file system of its own for the Samples folder when this
     // process may mount one; otherwise a limit on the size of the files
     // it writes, set when the faulty file is asked for.
     [](FaultMatrix& t) {
       const fs::path samples = t.samples();
       if (::mount("mirelo-test", samples.c_str(), "tmpfs", 0, "size=4m,mode=0755") == 0) {
         t.undo = [samples] { ::umount2(samples.c_str(), MNT_DETACH); };
         t.cause = own_words("Norvik Clav.nkx.tmp': No space left on device");
       } else {
         t.undo = [] { limit_file_size_to(RLIM_INFINITY); };
         t.cause = own_words("Norvik Clav.nkx.tmp': File too large");
       }
     },
     [](FaultMatrix& t) {
       const bool small_file_system = t.cause->own_text.find("No space") != std::string::npos;
       const fs::path filler = t.samples() / "filler";
       t.when_requested(t.faulty_path(), [small_file_system, filler] {
         if (small_file_system) {
           std::ofstream out(filler, std::ios::binary);
           const std::string block(64 * 1024, 'f');
           while (out.write(block.data(), static_cast<std::streamsize>(block.size())) && out.flush()) {
           }
         } else {
           limit_file_size_to(16 * 1024);
         }
       });
       t.hold(t.faulty_path());
     },
     [](FaultMatrix& t) {
       std::error_code ignored;
       fs::remove(t.samples() / "filler", ignored);
       limit_file_size_to(RLIM_INFINITY);
     },
     {}},
};

TEST_P(FaultMatrix, TheRunStopsLosesNothingAndTheNextOneSucceeds) {
  const FaultCase& fault = GetParam();
  prepare({}, [&] {
    if (fault.before_files) fault.before_files(*this);
  });
  fault.apply(*this);
  press_update();
  ASSERT_TRUE(progress_open());
  if (fault.files_done > 0) {
    expect_responsive_while_held();
  } else {
    expect_window_answers();
  }
  expect_failure(cause ? *cause : fault.cause, fault.files_done);
  fault.clear(*this);
  expect_next_run_succeeds();
}

INSTANTIATE_TEST_SUITE_P(Faults, FaultMatrix, ::testing::ValuesIn(kFaults),
                         [](const ::testing::TestParamInfo<FaultCase>& fault) { return fault.param.name; });

// A stalled body ends with the transfer's time-out. The program's own
// transfers wait 60 seconds; this test reaches the same transfer function
// with the client's time-out parameter at one second.
TEST(TransferFaults, AStalledBodyEndsAfterTheTimeOutWhileTheWindowAnswers) {
  ScopedEnv env;
  env.clear_proxies();
  TempDir dir;
  TkSession tk;
  HttpsServer server;
  server.serve_stalled("/Grand.nkx", "the first bytes", 1 << 20);
  const fs::path dest = dir / "Samples" / "Grand.nkx";
  write_file(dest, "old bytes");
  HttpClient client(HttpOptions{HttpsServer::ca_file(), 1});

  std::atomic<bool> finished{false};
  std::string failure;
  const Clock::time_point began = Clock::now();
  std::thread worker([&] {
    try {
      download_streamed(client, server.url("/Grand.nkx"), dest.string(), nullptr);
    } catch (const std::exception& e) {
      failure = e.what();
    }
    finished = true;
  });
  // While the worker waits for bytes, the window answers.
  ASSERT_TRUE(tk.pump_until([&] { return fs::exists(temp_path_for(dest.string())); }, 10s));
  for (int i = 0; i < 3 && !finished; ++i) {
    std::atomic<bool> ran{false};
    const Clock::time_point posted = Clock::now();
    tk.interp().post(0, [&] { ran = true; });
    ASSERT_TRUE(tk.pump_until([&] { return ran.load(); }, 5s));
    EXPECT_LT(Clock::now() - posted, 1s);
    tk.pump(100ms);
  }
  ASSERT_TRUE(tk.pump_until([&] { return finished.load(); }, 20s));
  worker.join();
  EXPECT_GT(Clock::now() - began, 900ms);
  EXPECT_EQ(failure, "Read timed out: no data arrived for 1 seconds for url: " + server.url("/Grand.nkx"));
  EXPECT_EQ(read_file(dest), "old bytes");
  EXPECT_EQ(read_file(temp_path_for(dest.string())), "the first bytes");

  // The fault gone, the next transfer puts the file in place.
  server.serve_bytes("/Grand.nkx", "new bytes");
  download_streamed(client, server.url("/Grand.nkx"), dest.string(), nullptr);
  EXPECT_EQ(read_file(dest), "new bytes");
  EXPECT_FALSE(fs::exists(temp_path_for(dest.string())));
}

// A failure text full of Tcl's special characters reaches the real message
// box as it is, and nothing runs it.
TEST_F(FaultRoad, TclMetacharactersInAFailureTextAreShownAsTheyAre) {
  const fs::path marker = dir / "ran";
  const fs::path root = dir / ("Lib [exec touch " + marker.string() + "] $x {\\");
  prepare(root);
  const std::string temp = temp_path_for(faulty().dest.string());
  fs::create_directories(temp + "/inside");

  // The toolkit's own tk_messageBox in place of the recording one.
  interp().delete_command("tk_messageBox");
  interp().call({"auto_load", "::tk::MessageBox"});
  interp().call({"interp", "alias", "", "tk_messageBox", "", "::tk::MessageBox"});
  const std::string box = ".__tk__messagebox";
  std::string shown, title;
  bool answered = false;
  when(
      interp(), [&] { return interp().call({"winfo", "exists", box}).str() == "1"; },
      [&] {
        shown = interp().call({box + ".msg", "cget", "-text"}).str();
        title = interp().call({"wm", "title", box}).str();
        interp().call({box + ".ok", "invoke"});
        answered = true;
      });

  StderrCapture errors;
  press_update();
  ASSERT_TRUE(harness->tk.pump_until([&] { return answered; }, 30s));
  EXPECT_EQ(title, "Error");
  EXPECT_EQ(shown, "Could not update the pianos.\n\ncannot open the file '" + temp + "': Is a directory");
  EXPECT_NE(shown.find("[exec touch " + marker.string() + "] $x {\\"), std::string::npos);
  harness->tk.pump(200ms);
  EXPECT_FALSE(fs::exists(marker));
  EXPECT_FALSE(fs::exists(dir / "x"));
  EXPECT_EQ(errors.text(), "");
  EXPECT_EQ(read_file(faulty().dest), faulty().old_bytes);
  EXPECT_EQ(writes->count(), 0);
}

// The memory the process holds, in KiB: the bytes its allocator has
// handed out and not taken back (in every arena, and in blocks of their
// own). Not resident memory, which also counts the free room inside the
// allocator's arenas: how much of that stays depends on how the threads'
// allocations interleave, and it moved by up to twice the bound below from
// one run to the next with nothing held. Under a sanitizer, which keeps
// freed memory aside on purpose, its own allocator's count.
long memory_kib() {
#ifdef MIRELO_SANITIZED
  return static_cast<long>(__sanitizer_get_current_allocated_bytes() / 1024);
#else
  const struct mallinfo2 info = ::mallinfo2();
  return static_cast<long>((info.uordblks + info.hblkhd) / 1024);
#endif
}

long open_descriptors() {
  long count = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator("/proc/self/fd")) ++count;
  return count;
}

// Fifty runs in a row, switching groups on and off, leave no descriptor
// open and no memory behind.
TEST_F(UpdateRoad, FiftyRunsInARowKeepDescriptorsAndMemoryLevel) {
  start({}, 65536, false);
  bool on[19] = {};
  auto run = [&](int i) {
    for (size_t n : {size_t{13} + static_cast<size_t>(i % 3), size_t{18}}) {
      toggle(n);
      on[n] = !on[n];
    }
    // The test's own records of the run go, so that only the program's
    // memory is measured.
    box_times.clear();
    harness->tk.boxes.clear();
    host->server.clear_requests();
    bar_values.clear();
    status_texts.clear();
    press_update();
    ASSERT_TRUE(wait_for_box("Completed")) << i << ": " << (box_times.empty() ? "" : box_times.back().box.message);
    ASSERT_FALSE(update_button_shown());
  };
  // Twenty runs first, so that caches and pools reach their working size.
  for (int i = 0; i < 20 && !HasFatalFailure(); ++i) run(i);
  harness->tk.pump(300ms);
  const long descriptors_before = open_descriptors();
  const long memory_before = memory_kib();

  for (int i = 20; i < 70 && !HasFatalFailure(); ++i) run(i);
  ASSERT_FALSE(HasFatalFailure());
  harness->tk.pump(300ms);
  const long descriptors_after = open_descriptors();
  const long memory_after = memory_kib();

  // What the last run left matches the marks.
  const StateDocument written = parse_state_text(read_file(app().state_file));
  for (size_t n = 13; n <= 18; ++n) EXPECT_EQ(written["pianos"][group(n)], on[n]) << group(n);
  for (const PianoFile& file : files_of(18)) {
    EXPECT_EQ(read_file(samples() / file.name), host->bytes_of(on[18] ? file.url_on : file.url_off));
  }

  EXPECT_EQ(descriptors_after, descriptors_before);
  RecordProperty("memory_kib_before", std::to_string(memory_before));
  RecordProperty("memory_kib_after", std::to_string(memory_after));
  std::cout << "open descriptors " << descriptors_before << " -> " << descriptors_after << ", memory "
            << memory_before << " KiB -> " << memory_after << " KiB\n";
  // A run that left its thread's allocation cache behind grew this by
  // some 25 KiB.
  EXPECT_LT(memory_after - memory_before, 512);
}

}  // namespace
}  // namespace mirelo::testing
