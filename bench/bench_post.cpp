// Posting benchmark: what a progress post costs the thread that posts it.
//
//   xvfb-run -a build/bench/bench_post [--rounds 5]
//
// A worker thread posts calls shaped like the progress post of a transfer
// (the file's shared status text and a percent, shown in the open progress
// window when the call runs) while this thread runs the Tk event loop and
// every call. Two cases, each in rounds:
// - burst: 1,000,000 posts back to back; the figure is the worker's CPU
//   time (user and system, getrusage per thread) over the posts;
// - paced: 131,072 posts (one for each 8 KiB piece of a GiB), one after
//   every 15 µs of other work, about the pace of a large-file transfer
//   over loopback; the figure is the mean time spent inside post(), one
//   clock read included.
// The last line reads
//   burst_ns=<median per post> paced_ns=<median per post>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "app/instrument_selector_app.h"
#include "bench/measure.h"
#include "tests/support/temp_dir.h"

namespace {

using bench::median;
using bench::thread_cpu_seconds;
using Clock = std::chrono::steady_clock;

// One round: `posts` progress posts from a worker, each after `pace` of
// busy work; the nanoseconds per post of the case's figure.
double run_round(tk::Interp& root, mirelo::InstrumentSelectorApp& app, int posts, std::chrono::nanoseconds pace) {
  bool finished = false;
  double figure = 0;
  std::thread worker([&] {
    const auto status_text = std::make_shared<const std::string>("Downloading Bench");
    const double cpu_before = thread_cpu_seconds();
    Clock::duration inside{};
    for (int i = 0; i < posts; ++i) {
      if (pace.count() > 0) {
        const auto until = Clock::now() + pace;
        while (Clock::now() < until) {
        }
      }
      const auto posted = Clock::now();
      const long long percent = static_cast<long long>(i) * 100 / posts;
      root.post(0, [&app, status_text, percent] { app.post_download_progress(*status_text, percent); });
      inside += Clock::now() - posted;
    }
    const double seconds = pace.count() > 0 ? std::chrono::duration<double>(inside).count()
                                            : thread_cpu_seconds() - cpu_before;
    figure = seconds * 1e9 / posts;
    root.post(0, [&] { finished = true; });
    tk::Interp::end_posting_thread();
  });
  while (!finished) root.do_one_event(true);
  worker.join();
  return figure;
}

int run(int argc, char** argv) {
  int rounds = 5;
  for (int i = 1; i < argc; i += 2) {
    const std::string option = argv[i];
    if (option != "--rounds" || i + 1 >= argc || std::atoi(argv[i + 1]) <= 0) {
      throw std::runtime_error("usage: bench_post [--rounds N]");
    }
    rounds = std::atoi(argv[i + 1]);
  }

  mirelo::testing::TempDir work;
  tk::Interp root("mirelo-bench");
  mirelo::InstrumentSelectorApp app(
      root, mirelo::StateDocument{{"install_path", work.path().string()}, {"language", "en"}}, work / "sys_cache.dat");
  app.open_progress_window();
  root.update();

  std::vector<double> burst, paced;
  for (int round = 0; round < rounds; ++round) {
    burst.push_back(run_round(root, app, 1000000, std::chrono::nanoseconds(0)));
    paced.push_back(run_round(root, app, 131072, std::chrono::microseconds(15)));
    std::printf("round %d: burst %.0f ns of CPU per post, paced %.0f ns per post\n", round + 1, burst.back(),
                paced.back());
    std::fflush(stdout);
  }
  app.close_progress_window();
  std::printf("burst_ns=%.0f paced_ns=%.0f\n", median(burst), median(paced));
  return 0;
}

}  // namespace

int main(int argc, char** argv) { return bench::main_of("bench_post", run, argc, argv); }
