// Inside tk/: the calls posted to the window thread.
#pragma once

#include <tcl.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "tk/interp.h"
#include "tk/posted_call.h"

namespace tk {

struct Interp::PostQueue : std::enable_shared_from_this<Interp::PostQueue> {
  using Clock = std::chrono::steady_clock;
  struct Call {
    PostedCall fn;
    std::shared_ptr<std::promise<void>> done;  // set for post_and_wait
  };
  // A call on its way to the window thread.
  struct Item {
    Call call;
    Clock::time_point due;  // for a call with a delay
    bool delayed = false;
  };

  PostQueue(Interp* owner, Tcl_ThreadId window_thread) : thread(window_thread), interp(owner) {}

  bool on_window_thread() const { return Tcl_GetCurrentThread() == thread; }
  // Called by the interpreter's destructor: the calls not run yet, and any
  // posted later, are dropped, and posters that wait are released with an
  // error.
  void shut_down();

  const Tcl_ThreadId thread;

  // What posters write and what the window thread reads for every call are
  // kept on cache lines of their own (kLine apart), so that neither side
  // slows down the other.
  static constexpr std::size_t kLine = 64;

  // Shared by the posters and the window thread, under `mutex`. Posts go
  // into `inbox` in posting order; the window thread swaps the whole inbox
  // out at once, so it takes the lock once for a batch of posts, and the
  // two vectors keep their capacity from batch to batch.
  alignas(kLine) std::mutex mutex;
  std::vector<Item> inbox;
  // Waking a sleeping window thread costs the poster several microseconds,
  // a lot for a worker that posts after every 8 KiB it receives. While
  // posts come in, the window thread therefore looks at the inbox by itself
  // every kPollMs (the poll timer) and queues the drain event itself:
  // posters then only add to the inbox. `polling` is true while the poll
  // timer is armed; `posted_since_poll` keeps it armed while posts come.
  // Both under `mutex`.
  static constexpr int kPollMs = 2;
  bool polling = false;
  bool posted_since_poll = false;
  // Set by shut_down: nothing enters the inbox any more, and a post that
  // comes later is released at once.
  bool closed = false;
  // A drain event (a Tcl event that runs the calls) waits in the window
  // thread's Tcl queue, or is on its way there from the poster that set
  // this. Set under `mutex` by whoever queues the event; cleared, also
  // under `mutex`, only by the window thread when the event begins, so that
  // thread may read `true` without the lock.
  alignas(kLine) std::atomic<bool> drain_queued{false};

  // Window thread only below this line.
  alignas(kLine) Interp* interp;
  // The batch taken from the inbox; calls before `next` have begun. Kept
  // here, not on the stack of one drain, because a call may run a nested
  // event loop (a message box), and a drain inside it goes on with the
  // calls that follow it.
  std::vector<Item> taken;
  std::size_t next = 0;
  Tcl_TimerToken poll_timer = nullptr;
  // Calls with a delay, in the order they are due: due time, then posting order.
  unsigned long long next_seq = 0;
  std::multimap<std::pair<Clock::time_point, unsigned long long>, Call> delayed;
  Tcl_TimerToken timer = nullptr;
};

}  // namespace tk
