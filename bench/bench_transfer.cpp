// Transfer benchmark: the program's streamed download against the curl
// command-line tool, from the same local HTTPS server in this process.
//
//   xvfb-run -a build/bench/bench_transfer [--files 8] [--file-mib 128] [--rounds 3]
//
// The server streams the files from disk. (a) fetches every file with
// InstrumentSelectorApp::download_file_with_progress on a worker thread,
// into a folder, while this thread runs the Tk event loop and every
// progress post (the progress window is open, as in an update run); a run
// ends when the last post has run. (b) fetches the same files with one
// curl process (argument vector, no shell), to files. The runs alternate,
// a b, b a, ... The last line reads
//   ratio=<median a / median b> peak_mib=<peak resident memory during a>
//   max_post_delay_ms=<longest wait of a post for the window thread>
// The post delay is taken from probe posts made every 2 ms from a third
// thread into the same queue as the progress posts, so each probe waits as
// long as a progress post made at that moment.
#include <spawn.h>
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
#include "tests/support/https_server.h"
#include "tests/support/temp_dir.h"
#include "update/url_encoding.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using mirelo::testing::HttpsServer;
using mirelo::testing::TempDir;

struct Settings {
  int files = 8;
  int file_mib = 128;
  int rounds = 3;
};

Settings parse(int argc, char** argv) {
  Settings settings;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string option = argv[i];
    const int value = std::atoi(argv[i + 1]);
    if (value <= 0) throw std::runtime_error("bad value for " + option);
    if (option == "--files") settings.files = value;
    else if (option == "--file-mib") settings.file_mib = value;
    else if (option == "--rounds") settings.rounds = value;
    else throw std::runtime_error("unknown option " + option);
  }
  return settings;
}

// Bytes that do not compress, written a mebibyte at a time.
void make_file(const fs::path& path, int mib, unsigned seed) {
  std::vector<std::uint64_t> block(1024 * 1024 / 8);
  std::uint64_t state = 0x9E3779B97F4A7C15ull * (seed + 1);
  std::ofstream out(path, std::ios::binary);
  for (int m = 0; m < mib; ++m) {
    for (auto& word : block) {
      state ^= state << 13;
      state ^= state >> 7;
      state ^= state << 17;
      word = state;
    }
    out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(block.size() * 8));
  }
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

long long peak_rss_kib() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::atoll(line.c_str() + 6);
  }
  return -1;
}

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

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const size_t n = values.size();
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

struct RunA {
  double seconds = 0;
  long long peak_kib = 0;
  double max_delay_ms = 0;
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
      mirelo::DownloadedBytes done;
      for (size_t i = 0; i < urls.size(); ++i) {
        app.download_file_with_progress(urls[i], (folder / ("file" + std::to_string(i) + ".bin")).string(),
                                        "Downloading Bench", total, done);
      }
    } catch (const std::exception& e) {
      error = e.what();
    }
    // Runs after every progress post: posts keep their order.
    root.post(0, [&] { finished = true; });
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
  });
  while (!finished) root.do_one_event(true);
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

double run_curl(const std::vector<std::string>& urls, const fs::path& folder, const std::string& ca_file) {
  empty_folder(folder);
  std::vector<std::string> args = {"curl", "--silent", "--show-error", "--fail", "--cacert", ca_file};
  for (size_t i = 0; i < urls.size(); ++i) {
    args.push_back("--output");
    args.push_back((folder / ("file" + std::to_string(i) + ".bin")).string());
    args.push_back(urls[i]);
  }
  std::vector<char*> argv;
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  const auto start = Clock::now();
  pid_t pid = 0;
  if (posix_spawnp(&pid, "curl", nullptr, nullptr, argv.data(), environ) != 0) {
    throw std::runtime_error("cannot start curl");
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) throw std::runtime_error("curl failed");
  return seconds;
}

void check_sizes(const fs::path& folder, size_t files, std::uintmax_t size) {
  for (size_t i = 0; i < files; ++i) {
    const fs::path file = folder / ("file" + std::to_string(i) + ".bin");
    if (!fs::exists(file) || fs::file_size(file) != size) throw std::runtime_error("wrong size: " + file.string());
  }
}

int run(int argc, char** argv) {
  const Settings settings = parse(argc, argv);
  for (const char* name : {"http_proxy", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}) ::unsetenv(name);

  TempDir work;
  const fs::path sources = work / "served";
  fs::create_directories(sources);
  HttpsServer server;
  std::vector<std::string> urls;
  for (int i = 0; i < settings.files; ++i) {
    const fs::path file = sources / ("file" + std::to_string(i) + ".bin");
    make_file(file, settings.file_mib, static_cast<unsigned>(i));
    const std::string path = "/bench/file " + std::to_string(i) + ".bin";
    server.serve_file(path, file);
    urls.push_back(server.url(path));
  }
  // curl takes addresses as they are sent.
  std::vector<std::string> curl_urls;
  for (const auto& url : urls) curl_urls.push_back(mirelo::encode_url(url));
  const std::uintmax_t file_bytes = std::uintmax_t(settings.file_mib) * 1024 * 1024;
  const auto total = static_cast<std::int64_t>(file_bytes * static_cast<std::uintmax_t>(settings.files));

  tk::Interp root("mirelo-bench");
  mirelo::InstrumentSelectorApp app(
      root, mirelo::StateDocument{{"install_path", work.path().string()}, {"language", "en"}}, work / "sys_cache.dat");
  app.open_progress_window();
  root.update();

  std::cout << "serving " << settings.files << " files of " << settings.file_mib << " MiB ("
            << total / (1024 * 1024) << " MiB in all), " << settings.rounds << " rounds\n";
  std::vector<double> program_times, curl_times;
  long long peak_kib = 0;
  double max_delay_ms = 0;
  for (int round = 0; round < settings.rounds; ++round) {
    for (int step = 0; step < 2; ++step) {
      const bool program_turn = (step == 0) == (round % 2 == 0);
      if (program_turn) {
        const RunA a = run_program(root, app, urls, work / "program", total);
        check_sizes(work / "program", urls.size(), file_bytes);
        program_times.push_back(a.seconds);
        peak_kib = std::max(peak_kib, a.peak_kib);
        max_delay_ms = std::max(max_delay_ms, a.max_delay_ms);
        std::printf("round %d (a) download_file_with_progress: %.3f s, %.0f MiB/s, peak %.1f MiB, max post delay %.1f ms\n",
                    round + 1, a.seconds, double(total) / (1024 * 1024) / a.seconds, static_cast<double>(a.peak_kib) / 1024.0,
                    a.max_delay_ms);
      } else {
        const double seconds = run_curl(curl_urls, work / "curl", HttpsServer::ca_file());
        check_sizes(work / "curl", urls.size(), file_bytes);
        curl_times.push_back(seconds);
        std::printf("round %d (b) curl: %.3f s, %.0f MiB/s\n", round + 1, seconds,
                    double(total) / (1024 * 1024) / seconds);
      }
      std::fflush(stdout);
    }
  }
  app.close_progress_window();
  const double ratio = median(program_times) / median(curl_times);
  std::printf("median (a) %.3f s, median (b) %.3f s\n", median(program_times), median(curl_times));
  std::printf("ratio=%.2f peak_mib=%.0f max_post_delay_ms=%.0f\n", ratio, static_cast<double>(peak_kib) / 1024.0, max_delay_ms);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    return run(argc, argv);
  } catch (const std::exception& e) {
    std::cerr << "bench_transfer: " << e.what() << "\n";
    return 1;
  }
}
