// The sandbox's download host (tools/sandbox_host.cpp), started as
// scripts/run starts it and fetched from with the program's own HTTP client
// through the proxy it names.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <stdexcept>

#include "catalogue/catalogue.h"
#include "tests/support/https_server.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"
#include "tools/catalogue_bytes.h"
#include "update/http_client.h"

extern char** environ;

namespace mirelo::testing {
namespace {

// A limit no body of these tests comes near.
constexpr std::size_t kAnyBody = std::size_t{1} << 30;

using namespace std::chrono_literals;

// The host program, running until the object goes.
class HostRun {
 public:
  explicit HostRun(std::vector<std::string> options) {
    options.insert(options.begin(), {MIRELO_SANDBOX_HOST, "--ca", ca_file()});
    std::vector<char*> argv;
    for (std::string& word : options) argv.push_back(word.data());
    argv.push_back(nullptr);
    int out[2];
    if (::pipe(out) != 0) throw std::runtime_error("no pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    posix_spawn_file_actions_addopen(&actions, 2, (dir_ / "log").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int error = posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    if (error != 0) throw std::runtime_error("cannot start the sandbox host");
    // Its first line: the proxy's address.
    pollfd ready{out[0], POLLIN, 0};
    char c = 0;
    while (::poll(&ready, 1, 10000) > 0 && ::read(out[0], &c, 1) == 1 && c != '\n') proxy_ += c;
    ::close(out[0]);
  }
  ~HostRun() {
    if (pid_ > 0) stop();
  }

  std::string ca_file() const { return (dir_ / "ca.pem").string(); }
  const std::string& proxy() const { return proxy_; }
  pid_t pid() const { return pid_; }
  std::string log() const { return read_file(dir_ / "log"); }
  // Ends it as scripts/run does; its exit status (-1 when a signal ended it).
  int stop() {
    ::kill(pid_, SIGTERM);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

 private:
  TempDir dir_;
  pid_t pid_ = -1;
  std::string proxy_;
};

TEST(SandboxHost, ServesEveryCatalogueAddressThroughItsProxyUnderAnAuthorityOfItsOwn) {
  HostRun host({"--divisor", "1024"});
  ASSERT_EQ(host.proxy().rfind("http://127.0.0.1:", 0), 0u) << host.proxy();
  ScopedEnv env;
  env.clear_proxies();
  env.set("https_proxy", host.proxy());

  HttpClient client(HttpOptions{host.ca_file(), 10});
  const std::vector<sandbox::HostedFile> files = sandbox::hosted_files(1024);
  ASSERT_EQ(files.size(), 125u);  // 62 files with two addresses each, and the picture
  for (const sandbox::HostedFile& file : files) {
    const std::string body = client.get_body(file.url, kAnyBody);
    if (file.picture) {
      EXPECT_EQ(body, sandbox::placeholder_png());
    } else {
      EXPECT_EQ(body, sandbox::file_bytes(file.url, 0, file.size)) << file.url;
    }
  }
  // A full file at its catalogue size divided by the divisor.
  const PianoFile& first = PIANO_GROUPS.begin()->second.front();
  EXPECT_EQ(static_cast<std::int64_t>(client.get_body(first.url_on, kAnyBody).size()), first.size / 1024);

  // Other addresses are not there; a client that trusts another authority
  // refuses the host.
  EXPECT_THROW(client.get_body("https://downloads.mirelo.example/varenta-pro/elsewhere.nkx", kAnyBody),
               HttpStatusError);
  HttpClient stranger(HttpOptions{HttpsServer::ca_file(), 10});
  try {
    stranger.get_body(first.url_on, kAnyBody);
    ADD_FAILURE() << "a certificate of another authority was accepted";
  } catch (const HttpStatusError&) {
    ADD_FAILURE() << "a certificate of another authority was accepted";
  } catch (const HttpError&) {
  }

  EXPECT_NE(host.log().find("GET /varenta-pro/pictures/"), std::string::npos);
  EXPECT_EQ(host.stop(), 0);
}

// Its memory as it streams is a benchmark's business; here the whole file
// must arrive.
TEST(SandboxHost, StreamsAFullSizeFile) {
  HostRun host({"--divisor", "1"});
  ScopedEnv env;
  env.clear_proxies();
  env.set("https_proxy", host.proxy());
  // The catalogue's largest file, 250 MiB.
  const PianoFile* largest = nullptr;
  for (const auto& [group, files] : PIANO_GROUPS)
    for (const PianoFile& file : files)
      if (!largest || file.size > largest->size) largest = &file;

  std::int64_t received = 0;
  HttpClient(HttpOptions{host.ca_file(), 10})
      .get(
          largest->url_on, [](long) {},
          [&](std::string_view piece) { received += static_cast<std::int64_t>(piece.size()); });
  EXPECT_EQ(received, largest->size);
  EXPECT_EQ(host.stop(), 0);
}

}  // namespace
}  // namespace mirelo::testing
