// Transfer benchmark: the program's streamed download against the curl
// command-line tool, from the same local HTTPS server in this process.
//
//   xvfb-run -a build/bench/bench_transfer [--case both|large|latency] [--rounds 5]
//       [--files 8] [--file-mib 128]
//       [--latency-files 62] [--latency-kib 256] [--delay-ms 25]
//
// Two cases, each with its own rounds:
// - large: a few large files straight from the server (loopback);
// - latency: many small files through a CONNECT proxy that delays every
//   byte by --delay-ms in each direction (a round trip of twice that), as
//   an update run over a home link fetches a library's files.
// The server streams the files from disk. (a) fetches every file with
// InstrumentSelectorApp::download_file_with_progress, one after another on
// a worker thread, into a folder, while this thread runs the Tk event loop
// and every progress post (the progress window is open): as an update run,
// the worker makes the run's HTTP client first (transfer_client) and drops
// it at the end, so no connection outlives a round. A run ends when the
// last post has run. (b) fetches the same files with one curl process
// (argument vector, no shell, the same proxy through https_proxy), which
// keeps its connection from one address to the next, and then flushes
// them with `sync FILE...` (GNU coreutils: just those files), timed
// apart: (a) flushes each file before its rename and the folder at the
// end, as an update run does, so "curl, then sync" is the peer with the
// same durability and plain curl the one without. The runs alternate,
// a b, b a, ... The last line reads
//   ratio=<median a / median b, large> sync_ratio=<median a / median of b
//   followed by its sync, large> latency_ratio=<the same as ratio, latency>
//   latency_sync_ratio=<the same as sync_ratio, latency>
//   peak_mib=<peak resident memory during a> max_post_delay_ms=<longest
//   wait of a post for the window thread>
// with the figures of the cases that ran. The post delay is taken from
// probe posts made every 2 ms from a third thread into the same queue as
// the progress posts, so each probe waits as long as a progress post made
// at that moment. Each round also gives the CPU time (user and system) of
// (a)'s worker and window threads and of the whole curl process, and each
// case their medians.
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "app/instrument_selector_app.h"
#include "bench/measure.h"
#include "sys/flush.h"
#include "tests/support/connect_proxy.h"
#include "tests/support/https_server.h"
#include "tests/support/temp_dir.h"
#include "update/url_encoding.h"

extern char** environ;

namespace {

using bench::cpu_seconds;
using bench::median;
using bench::thread_cpu_seconds;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using mirelo::testing::ConnectProxy;
using mirelo::testing::HttpsServer;
using mirelo::testing::TempDir;

struct Settings {
  bool large = true;
  bool latency = true;
  int rounds = 5;
  int files = 8;
  int file_mib = 128;
  int latency_files = 62;
  int latency_kib = 256;
  int delay_ms = 25;
};

Settings parse(int argc, char** argv) {
  Settings settings;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string option = argv[i];
    const std::string text = argv[i + 1];
    if (option == "--case") {
      if (text != "both" && text != "large" && text != "latency") throw std::runtime_error("bad value for --case");
      settings.large = text != "latency";
      settings.latency = text != "large";
      continue;
    }
    const int value = std::atoi(text.c_str());
    if (value <= 0) throw std::runtime_error("bad value for " + option);
    if (option == "--files") settings.files = value;
    else if (option == "--file-mib") settings.file_mib = value;
    else if (option == "--rounds") settings.rounds = value;
    else if (option == "--latency-files") settings.latency_files = value;
    else if (option == "--latency-kib") settings.latency_kib = value;
    else if (option == "--delay-ms") settings.delay_ms = value;
    else throw std::runtime_error("unknown option " + option);
  }
  if (argc % 2 == 0) throw std::runtime_error(std::string("no value for ") + argv[argc - 1]);
  return settings;
}

// Bytes that do not compress, written a mebibyte (or less) at a time.
void make_file(const fs::path& path, std::uintmax_t size, unsigned seed) {
  std::vector<std::uint64_t> block(1024 * 1024 / 8);
  std::uint64_t state = 0x9E3779B97F4A7C15ull * (seed + 1);
  std::ofstream out(path, std::ios::binary);
  for (std::uintmax_t written = 0; written < size;) {
    for (auto& word : block) {
      state ^= state << 13;
      state ^= state >> 7;
      state ^= state << 17;
      word = state;
    }
    const auto length = std::min<std::uintmax_t>(size - written, block.size() * 8);
    out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(length));
    written += length;
  }
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

long long peak_rss_kib() { return static_cast<long long>(bench::status_kib("VmHWM")); }

void reset_peak_rss() {
  std::ofstream clear("/proc/self/clear_refs");
  clear << "5";
}

// Each run starts with an empty folder and no writes of earlier runs still
// on their way to the disk.
void empty_folder(const fs::path& folder) {
  fs::remove_all(folder);
  fs::create_directories(folder);
  ::sync();
}

struct RunA {
  double seconds = 0;
  long long peak_kib = 0;
  double max_delay_ms = 0;
  double worker_cpu = 0;
  double window_cpu = 0;
};

RunA run_program(tk::Interp& root, mirelo::InstrumentSelectorApp& app, const std::vector<std::string>& urls,
                 const fs::path& folder, std::int64_t total) {
  empty_folder(folder);
  reset_peak_rss();
  RunA result;
  bool finished = false;
  std::string error;
  std::atomic<bool> probing{true};
  double max_delay_ms = 0;
  const auto start = Clock::now();
  std::thread worker([&] {
    try {
      // One client for the round, as for an update run's files.
      app.transfer_client = std::make_unique<mirelo::HttpClient>(mirelo::program_http_options());
      mirelo::DownloadedBytes done;
      for (size_t i = 0; i < urls.size(); ++i) {
        app.download_file_with_progress(urls[i], (folder / ("file" + std::to_string(i) + ".bin")).string(),
                                        "Downloading Bench", total, done);
      }
      // As the run does before it saves the state file.
      if (const int failed = mirelo::flush_folder(folder.string())) throw std::runtime_error(std::strerror(failed));
    } catch (const std::exception& e) {
      error = e.what();
    }
    app.transfer_client.reset();
    result.worker_cpu = thread_cpu_seconds();
    // Runs after every progress post: posts keep their order.
    root.post(0, [&] { finished = true; });
    // As the update worker does: the thread's allocation cache goes back.
    tk::Interp::end_posting_thread();
  });
  std::thread prober([&] {
    while (probing) {
      const auto posted = Clock::now();
      root.post(0, [&max_delay_ms, posted] {
        const double delay = std::chrono::duration<double, std::milli>(Clock::now() - posted).count();
        max_delay_ms = std::max(max_delay_ms, delay);
      });
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    tk::Interp::end_posting_thread();
  });
  const double window_cpu_before = thread_cpu_seconds();
  while (!finished) root.do_one_event(true);
  result.window_cpu = thread_cpu_seconds() - window_cpu_before;
  result.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  result.peak_kib = peak_rss_kib();
  worker.join();
  probing = false;
  prober.join();
  root.update();
  result.max_delay_ms = max_delay_ms;
  if (!error.empty()) throw std::runtime_error("download failed: " + error);
  return result;
}

struct RunB {
  double seconds = 0;  // curl alone
  double synced_seconds = 0;  // curl, then sync of its files
  double cpu = 0;
};

// Runs `args` (no shell) to its end; returns its resource use.
rusage run_tool(std::vector<std::string> args) {
  std::vector<char*> argv;
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) {
    throw std::runtime_error("cannot start " + args[0]);
  }
  int status = 0;
  rusage usage{};
  while (wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) {
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) throw std::runtime_error(args[0] + " failed");
  return usage;
}

RunB run_curl(const std::vector<std::string>& urls, const fs::path& folder, const std::string& ca_file) {
  empty_folder(folder);
  std::vector<std::string> args = {"curl", "--silent", "--show-error", "--fail", "--cacert", ca_file};
  std::vector<std::string> sync_args = {"sync"};
  for (size_t i = 0; i < urls.size(); ++i) {
    const std::string file = (folder / ("file" + std::to_string(i) + ".bin")).string();
    args.push_back("--output");
    args.push_back(file);
    args.push_back(urls[i]);
    sync_args.push_back(file);
  }
  const auto start = Clock::now();
  const rusage usage = run_tool(args);
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  run_tool(sync_args);
  const double synced_seconds = std::chrono::duration<double>(Clock::now() - start).count();
  return RunB{seconds, synced_seconds, cpu_seconds(usage)};
}

void check_sizes(const fs::path& folder, size_t files, std::uintmax_t size) {
  for (size_t i = 0; i < files; ++i) {
    const fs::path file = folder / ("file" + std::to_string(i) + ".bin");
    if (!fs::exists(file) || fs::file_size(file) != size) throw std::runtime_error("wrong size: " + file.string());
  }
}

std::string two_places(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.2f", value);
  return text;
}

struct CaseResult {
  double ratio = 0;
  double sync_ratio = 0;
  long long peak_kib = 0;
  double max_delay_ms = 0;
};

// Alternating rounds of (a) and (b) over `urls`, each a file of
// `file_bytes` bytes.
CaseResult run_case(const char* name, tk::Interp& root, mirelo::InstrumentSelectorApp& app, HttpsServer& server,
                    const std::vector<std::string>& urls, std::uintmax_t file_bytes, const fs::path& work, int rounds) {
  // curl takes addresses as they are sent.
  std::vector<std::string> curl_urls;
  for (const auto& url : urls) curl_urls.push_back(mirelo::encode_url(url));
  const auto total = static_cast<std::int64_t>(file_bytes * urls.size());
  const double total_mib = double(total) / (1024 * 1024);
  std::vector<double> program_times, curl_times, synced_times, worker_cpu, window_cpu, curl_cpu;
  CaseResult result;
  for (int round = 0; round < rounds; ++round) {
    for (int step = 0; step < 2; ++step) {
      const bool program_turn = (step == 0) == (round % 2 == 0);
      // The server's record of requests is the test host's, not the
      // program's memory.
      server.clear_requests();
      if (program_turn) {
        const RunA a = run_program(root, app, urls, work / "program", total);
        check_sizes(work / "program", urls.size(), file_bytes);
        program_times.push_back(a.seconds);
        worker_cpu.push_back(a.worker_cpu);
        window_cpu.push_back(a.window_cpu);
        result.peak_kib = std::max(result.peak_kib, a.peak_kib);
        result.max_delay_ms = std::max(result.max_delay_ms, a.max_delay_ms);
        std::printf("%s round %d (a) download_file_with_progress: %.3f s, %.0f MiB/s, peak %.1f MiB, max post delay %.1f ms, "
                    "CPU worker %.3f s, window %.3f s\n",
                    name, round + 1, a.seconds, total_mib / a.seconds, static_cast<double>(a.peak_kib) / 1024.0,
                    a.max_delay_ms, a.worker_cpu, a.window_cpu);
      } else {
        const RunB b = run_curl(curl_urls, work / "curl", HttpsServer::ca_file());
        check_sizes(work / "curl", urls.size(), file_bytes);
        curl_times.push_back(b.seconds);
        synced_times.push_back(b.synced_seconds);
        curl_cpu.push_back(b.cpu);
        std::printf("%s round %d (b) curl: %.3f s, %.0f MiB/s, CPU %.3f s; then sync: %.3f s\n", name, round + 1,
                    b.seconds, total_mib / b.seconds, b.cpu, b.synced_seconds);
      }
      std::fflush(stdout);
    }
  }
  result.ratio = median(program_times) / median(curl_times);
  result.sync_ratio = median(program_times) / median(synced_times);
  std::printf("%s: median (a) %.3f s, median (b) %.3f s, (b) then sync %.3f s; median CPU (a) worker %.3f s, "
              "window %.3f s, (b) %.3f s\n",
              name, median(program_times), median(curl_times), median(synced_times), median(worker_cpu),
              median(window_cpu), median(curl_cpu));
  return result;
}

int run(int argc, char** argv) {
  const Settings settings = parse(argc, argv);
  for (const char* name : {"http_proxy", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY", "no_proxy", "NO_PROXY"}) {
    ::unsetenv(name);
  }

  TempDir work;
  const fs::path sources = work / "served";
  fs::create_directories(sources);
  HttpsServer server;

  tk::Interp root("mirelo-bench");
  mirelo::InstrumentSelectorApp app(
      root, mirelo::StateDocument{{"install_path", work.path().string()}, {"language", "en"}}, work / "sys_cache.dat");
  app.open_progress_window();
  root.update();

  std::string figures;
  long long peak_kib = 0;
  double max_delay_ms = 0;
  if (settings.large) {
    const std::uintmax_t file_bytes = std::uintmax_t(settings.file_mib) * 1024 * 1024;
    std::vector<std::string> urls;
    for (int i = 0; i < settings.files; ++i) {
      const fs::path file = sources / ("file" + std::to_string(i) + ".bin");
      make_file(file, file_bytes, static_cast<unsigned>(i));
      const std::string path = "/bench/file " + std::to_string(i) + ".bin";
      server.serve_file(path, file);
      urls.push_back(server.url(path));
    }
    std::cout << "large: " << settings.files << " files of " << settings.file_mib << " MiB ("
              << settings.files * settings.file_mib << " MiB in all) from loopback, " << settings.rounds << " rounds\n";
    const CaseResult large = run_case("large", root, app, server, urls, file_bytes, work.path(), settings.rounds);
    for (const fs::path& file : fs::directory_iterator(sources)) fs::remove(file);
    figures += "ratio=" + two_places(large.ratio) + " sync_ratio=" + two_places(large.sync_ratio) + " ";
    peak_kib = std::max(peak_kib, large.peak_kib);
    max_delay_ms = std::max(max_delay_ms, large.max_delay_ms);
  }
  if (settings.latency) {
    const std::uintmax_t file_bytes = std::uintmax_t(settings.latency_kib) * 1024;
    // The address names a host the server's certificate covers; the proxy
    // takes every tunnel to the server.
    std::vector<std::string> urls;
    for (int i = 0; i < settings.latency_files; ++i) {
      const fs::path file = sources / ("small" + std::to_string(i) + ".bin");
      make_file(file, file_bytes, static_cast<unsigned>(1000 + i));
      const std::string path = "/bench/small " + std::to_string(i) + ".bin";
      server.serve_file(path, file);
      urls.push_back("https://downloads.mirelo.example" + path);
    }
    ConnectProxy proxy(server.port(), std::chrono::milliseconds(settings.delay_ms));
    ::setenv("https_proxy", proxy.url().c_str(), 1);
    std::cout << "latency: " << settings.latency_files << " files of " << settings.latency_kib
              << " KiB through a proxy delaying each byte " << settings.delay_ms << " ms each way, "
              << settings.rounds << " rounds\n";
    const CaseResult latency = run_case("latency", root, app, server, urls, file_bytes, work.path(), settings.rounds);
    ::unsetenv("https_proxy");
    std::printf("latency: %zu tunnels for %d rounds\n", proxy.connect_targets().size(), 2 * settings.rounds);
    figures += "latency_ratio=" + two_places(latency.ratio) +
               " latency_sync_ratio=" + two_places(latency.sync_ratio) + " ";
    peak_kib = std::max(peak_kib, latency.peak_kib);
    max_delay_ms = std::max(max_delay_ms, latency.max_delay_ms);
  }
  app.close_progress_window();
  std::printf("%speak_mib=%.0f max_post_delay_ms=%.0f\n", figures.c_str(), static_cast<double>(peak_kib) / 1024.0,
              max_delay_ms);
  return 0;
}

}  // namespace

int main(int argc, char** argv) { return bench::main_of("bench_transfer", run, argc, argv); }
