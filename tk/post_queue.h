// Inside tk/: the calls posted to the window thread.
#pragma once

#include <tcl.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <utility>

#include "tk/interp.h"

namespace tk {

struct Interp::PostQueue {
  using Clock = std::chrono::steady_clock;
  struct Call {
    std::function<void()> fn;
    std::shared_ptr<std::promise<void>> done;  // set for post_and_wait
  };

  PostQueue(Interp* owner, Tcl_ThreadId window_thread) : interp(owner), thread(window_thread) {}

  bool on_window_thread() const { return Tcl_GetCurrentThread() == thread; }
  // Called by the interpreter's destructor: later calls are dropped, and
  // posters that wait are released with an error.
  void shut_down();

  // Window thread only below this line.
  Interp* interp;
  const Tcl_ThreadId thread;
  std::atomic<unsigned long long> next_seq{0};
  // Waking a sleeping window thread costs the poster several microseconds,
  // a lot for a worker that posts after every 8 KiB it receives. While
  // posts come in, the window thread therefore looks at its queue by
  // itself every kPollMs (the poll timer) and posters need not wake it.
  // `unstarted` counts the posts whose event has not begun; `polling` is
  // true while the poll timer is armed.
  static constexpr int kPollMs = 2;
  std::atomic<long> unstarted{0};
  std::atomic<bool> polling{false};
  Tcl_TimerToken poll_timer = nullptr;
  // Calls with a delay, in the order they are due: due time, then posting order.
  std::multimap<std::pair<Clock::time_point, unsigned long long>, Call> delayed;
  Tcl_TimerToken timer = nullptr;
};

}  // namespace tk
