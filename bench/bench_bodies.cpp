// Memory benchmark: what bodies built to claim memory make the HTTP client
// hold, from the local HTTPS server in this process.
//
//   build/bench/bench_bodies
//
// Each case fetches one body in a new process of its own (this program
// again, with --fetch), which measures the growth of its peak resident
// memory while it does: from its resident memory once set up to its peak
// after the transfer (Linux only). A process of its own, because memory
// another case has freed could be used again without showing as growth.
// - plain: the 64 MiB of text below as they are, streamed: what a transfer
//   takes without any coding (TLS, buffers), the base of the other bounds;
// - zstd_window_128mib: one zstd frame that asks for a 128 MiB window (the
//   zstd library's own limit) over 160 MiB of zeros, streamed;
// - zstd_window_8mib: one zstd frame with an 8 MiB window (the most
//   allowed) over 64 MiB of text, streamed;
// - zstd_five_codings_8mib: that text in five zstd codings, each a frame
//   with an 8 MiB window and stored blocks, so that every decoder fills its
//   whole window, streamed;
// - gzip_whole_300mib: 300 MiB of zeros, gzip-compressed to about 300 KB,
//   fetched whole, as the group pictures are (download_whole).
// A line per case reads
//   case=<name> outcome=<"ok" or the error's text> peak_growth_mib=<x>
//   bound_mib=<plain's growth, plus what the decoding and the whole-body
//   limit allow>
// and the last line says whether every case stayed within its bound.
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zstd.h>

#include <cstdio>
#include <memory>
#include <iostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/measure.h"
#include "tests/support/https_server.h"
#include "tests/support/sample_data.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"
#include "update/content_decoding.h"
#include "update/file_download.h"
#include "update/http_client.h"

extern char** environ;

namespace {

using mirelo::testing::HttpsServer;

constexpr double kMiB = 1024.0 * 1024.0;

// A field of /proc/self/status, in KiB.
double status_kib(const std::string& field) {
  const double kib = bench::status_kib(field);
  if (kib < 0) throw std::runtime_error("no " + field + " in /proc/self/status");
  return kib;
}

// --fetch <url> <"whole" or "streamed"> <file>: one transfer; prints its
// outcome and the peak's growth in MiB.
int fetch(const std::string& url, bool whole, const std::string& file) {
  mirelo::HttpClient client(mirelo::HttpOptions{HttpsServer::ca_file(), 60});
  const double before_kib = status_kib("VmRSS");
  std::string outcome = "ok";
  try {
    if (whole) {
      mirelo::download_whole(client, url, file);
    } else {
      client.get(url, nullptr, [](std::string_view) {});
    }
  } catch (const std::exception& e) {
    outcome = e.what();
  }
  std::printf("%.1f %s\n", (status_kib("VmHWM") - before_kib) / 1024.0, outcome.c_str());
  return 0;
}

// Runs this program with `args` and returns what it printed.
std::string run_self(const std::vector<std::string>& args) {
  int out[2];
  if (::pipe(out) != 0) throw std::runtime_error("cannot make a pipe");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  std::vector<char*> argv;
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, "/proc/self/exe", &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  std::string printed;
  char buffer[4096];
  for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) > 0;) printed.append(buffer, static_cast<size_t>(n));
  ::close(out[0]);
  if (spawned != 0) throw std::runtime_error("cannot start the fetching process");
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || printed.empty()) {
    throw std::runtime_error("the fetching process failed");
  }
  if (printed.back() == '\n') printed.pop_back();
  return printed;
}

// `bytes` zstd-compressed with a window of 2^`window_log`.
std::string zstd_with_window(const std::string& bytes, int window_log) {
  ZSTD_CCtx* context = ZSTD_createCCtx();
  ZSTD_CCtx_setParameter(context, ZSTD_c_compressionLevel, 1);
  ZSTD_CCtx_setParameter(context, ZSTD_c_windowLog, window_log);
  std::string out(ZSTD_compressBound(bytes.size()), '\0');
  const size_t size = ZSTD_compress2(context, out.data(), out.size(), bytes.data(), bytes.size());
  ZSTD_freeCCtx(context);
  if (ZSTD_isError(size)) throw std::runtime_error(ZSTD_getErrorName(size));
  out.resize(size);
  return out;
}

// `bytes` as one zstd frame of stored blocks with an 8 MiB window and no
// content size: its decoder copies every byte through its whole window.
std::string zstd_stored_8mib(const std::string& bytes) {
  std::string frame("\x28\xB5\x2F\xFD\x00", 5);
  frame += static_cast<char>((23 - 10) << 3);
  constexpr size_t kBlock = 128 * 1024;
  for (size_t at = 0; at < bytes.size(); at += kBlock) {
    const size_t length = std::min(kBlock, bytes.size() - at);
    const unsigned header = (at + length == bytes.size() ? 1u : 0u) | static_cast<unsigned>(length << 3);
    frame += static_cast<char>(header & 0xFF);
    frame += static_cast<char>((header >> 8) & 0xFF);
    frame += static_cast<char>((header >> 16) & 0xFF);
    frame.append(bytes, at, length);
  }
  return frame;
}

struct Case {
  std::string name;
  std::string body;
  std::vector<std::string> codings;
  bool whole;
  double bound_mib;
};

int run(int argc, char** argv) {
  if (argc == 5 && std::string(argv[1]) == "--fetch") return fetch(argv[2], std::string(argv[3]) == "whole", argv[4]);
  mirelo::testing::ScopedEnv env;
  env.clear_proxies();
  mirelo::testing::TempDir work;
  HttpsServer server;

  const double zstd_coding_mib = 9;  // content_decoding.h
  const std::string text = mirelo::testing::sample_text(64u << 20);
  std::string five = text;
  for (int coding = 0; coding < 5; ++coding) five = zstd_stored_8mib(five);
  std::vector<Case> cases;
  cases.push_back({"plain", text, {}, false, 0});
  cases.push_back({"zstd_window_128mib", zstd_with_window(std::string(160u << 20, '\0'), 27), {"zstd"}, false,
                   zstd_coding_mib});
  cases.push_back({"zstd_window_8mib", zstd_with_window(text, 23), {"zstd"}, false, zstd_coding_mib});
  cases.push_back({"zstd_five_codings_8mib", std::move(five), {"zstd, zstd, zstd, zstd, zstd"}, false,
                   5 * zstd_coding_mib});
  // The body's room never passes the limit; while it grows, the old room
  // and the new are held at once.
  cases.push_back({"gzip_whole_300mib", mirelo::testing::gzip_compress(std::string(300u << 20, '\0')), {"gzip"}, true,
                   1.5 * static_cast<double>(mirelo::kMostWholeBody) / kMiB + 1});

  bool within = true;
  double base_mib = 0;
  for (Case& c : cases) {
    // Served from one copy made beforehand, a piece at a time, so that the
    // server's own memory does not grow while the case is measured.
    auto body = std::make_shared<const std::string>(std::move(c.body));
    server.route("/" + c.name, [body, codings = c.codings](const httplib::Request&, httplib::Response& response) {
      for (const std::string& coding : codings) response.headers.emplace("Content-Encoding", coding);
      response.set_content_provider(body->size(), "application/octet-stream",
                                    [body](size_t offset, size_t length, httplib::DataSink& sink) {
                                      return sink.write(body->data() + offset, std::min<size_t>(length, 64 * 1024));
                                    });
    });
    const std::string printed = run_self({"bench_bodies", "--fetch", server.url("/" + c.name),
                                          c.whole ? "whole" : "streamed", (work.path() / "picture.png").string()});
    const size_t space = printed.find(' ');
    const double growth_mib = std::stod(printed.substr(0, space));
    const std::string outcome = printed.substr(space + 1);
    if (c.name == "plain") base_mib = growth_mib;
    c.bound_mib += base_mib;
    within = within && growth_mib <= c.bound_mib;
    std::printf("case=%s outcome=\"%s\" peak_growth_mib=%.1f bound_mib=%.1f\n", c.name.c_str(), outcome.c_str(),
                growth_mib, c.bound_mib);
  }
  std::printf("all_within_bounds=%s\n", within ? "yes" : "no");
  return within ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) { return bench::main_of("bench_bodies", run, argc, argv); }
