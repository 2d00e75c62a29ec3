// Posting calls from any thread to the window thread.
//
// A post travels as a Tcl event to the window thread's queue, so posts keep
// their order. A call without delay runs when its event is handled; a call
// with a delay waits in a queue ordered by due time and posting order and is
// run by one Tcl timer armed for the earliest call. A poster wakes the
// window thread only when it is not polling its queue already (see
// PostQueue::polling).
#include <tcl.h>

#include <cmath>

#include "tk/interp.h"
#include "tk/post_queue.h"

namespace tk {

namespace {

using PostQueue = Interp::PostQueue;
using Clock = PostQueue::Clock;

struct Pending {
  std::shared_ptr<PostQueue> queue;
  PostQueue::Call call;
  Clock::time_point due;
  unsigned long long seq;
  bool delayed;
};

// Tcl frees the event itself with ckfree; it carries only a pointer.
struct PostEvent {
  Tcl_Event header;
  Pending* pending;
};

void release(PostQueue::Call& call, const char* why) {
  if (call.done) call.done->set_exception(std::make_exception_ptr(Error(why)));
}

void run_call(PostQueue& queue, PostQueue::Call call) {
  try {
    call.fn();
    if (call.done) call.done->set_value();
  } catch (const std::exception& e) {
    if (call.done) {
      call.done->set_exception(std::current_exception());
    } else if (queue.interp) {
      queue.interp->report_background_error(e.what());
    }
  } catch (...) {
    if (call.done) {
      call.done->set_exception(std::current_exception());
    } else if (queue.interp) {
      queue.interp->report_background_error("unknown C++ exception in a posted call");
    }
  }
}

void timer_proc(ClientData client_data);

void arm_timer(PostQueue& queue) {
  if (queue.timer) {
    Tcl_DeleteTimerHandler(queue.timer);
    queue.timer = nullptr;
  }
  if (queue.delayed.empty()) return;
  auto wait = queue.delayed.begin()->first.first - Clock::now();
  long long ms = std::chrono::ceil<std::chrono::milliseconds>(wait).count();
  if (ms < 0) ms = 0;
  queue.timer = Tcl_CreateTimerHandler(static_cast<int>(ms), timer_proc, &queue);
}

void timer_proc(ClientData client_data) {
  auto& queue = *static_cast<PostQueue*>(client_data);
  queue.timer = nullptr;
  while (queue.interp && !queue.delayed.empty() && queue.delayed.begin()->first.first <= Clock::now()) {
    auto first = queue.delayed.begin();
    PostQueue::Call call = std::move(first->second);
    queue.delayed.erase(first);
    // Re-arm before running: the call may run a nested event loop (a
    // message box) in which later calls come due.
    arm_timer(queue);
    run_call(queue, std::move(call));
  }
  if (queue.interp && !queue.timer) arm_timer(queue);
}

void poll_proc(ClientData client_data) {
  auto& queue = *static_cast<PostQueue*>(client_data);
  queue.poll_timer = nullptr;
  // Posts made from now on wake the thread again, unless some are still
  // waiting: then they run right after this handler, and polling goes on.
  // (A poster counts its post before it reads `polling`; this side clears
  // `polling` before it reads the count: one of them sees the other.)
  queue.polling.store(false);
  if (queue.interp && queue.unstarted.load() > 0) {
    queue.polling.store(true);
    queue.poll_timer = Tcl_CreateTimerHandler(PostQueue::kPollMs, poll_proc, &queue);
  }
}

void keep_polling(PostQueue& queue) {
  if (queue.poll_timer || !queue.interp) return;
  queue.polling.store(true);
  queue.poll_timer = Tcl_CreateTimerHandler(PostQueue::kPollMs, poll_proc, &queue);
}

int post_event_proc(Tcl_Event* event, int flags) {
  // Posted calls run only from a full event loop. Tk also handles window
  // events alone inside its own short waits (for a new window to be
  // mapped, say); a posted call that destroyed that window there would
  // pull it from under Tk.
  if (!(flags & TCL_FILE_EVENTS)) return 0;
  std::unique_ptr<Pending> pending(reinterpret_cast<PostEvent*>(event)->pending);
  PostQueue& queue = *pending->queue;
  queue.unstarted.fetch_sub(1);
  keep_polling(queue);
  if (!queue.interp) {
    release(pending->call, "the window is gone");
    return 1;
  }
  if (!pending->delayed) {
    run_call(queue, std::move(pending->call));
  } else {
    queue.delayed.emplace(std::make_pair(pending->due, pending->seq), std::move(pending->call));
    arm_timer(queue);
  }
  return 1;
}

// `queue` is the poster's own reference: once the event is queued, the
// window thread may run the call and destroy the interpreter, whose queue
// reference the poster passed in, before this returns. Nothing of the
// interpreter is touched after the event has been handed over.
void enqueue(std::shared_ptr<PostQueue> queue, int delay_ms, PostQueue::Call call) {
  // Counted before the event exists: the window thread may take the event
  // at once, and its count must not drop below zero.
  queue->unstarted.fetch_add(1);
  auto* pending = new Pending{queue, std::move(call), Clock::now() + std::chrono::milliseconds(delay_ms),
                              queue->next_seq.fetch_add(1), delay_ms > 0};
  auto* event = reinterpret_cast<PostEvent*>(ckalloc(sizeof(PostEvent)));
  event->header.proc = post_event_proc;
  event->header.nextPtr = nullptr;
  event->pending = pending;
  Tcl_ThreadQueueEvent(queue->thread, &event->header, TCL_QUEUE_TAIL);
  if (!queue->polling.load()) Tcl_ThreadAlert(queue->thread);
}

}  // namespace

void PostQueue::shut_down() {
  interp = nullptr;
  if (timer) {
    Tcl_DeleteTimerHandler(timer);
    timer = nullptr;
  }
  if (poll_timer) {
    Tcl_DeleteTimerHandler(poll_timer);
    poll_timer = nullptr;
  }
  polling.store(false);
  for (auto& [key, call] : delayed) release(call, "the window is gone");
  delayed.clear();
}

void Interp::post(int delay_ms, std::function<void()> fn) {
  enqueue(posts_, delay_ms < 0 ? 0 : delay_ms, PostQueue::Call{std::move(fn), nullptr});
}

void Interp::post_and_wait(std::function<void()> fn) {
  if (on_window_thread()) {
    fn();
    return;
  }
  auto done = std::make_shared<std::promise<void>>();
  std::future<void> finished = done->get_future();
  enqueue(posts_, 0, PostQueue::Call{std::move(fn), done});
  finished.get();
}

void Interp::end_posting_thread() { Tcl_FinalizeThread(); }

}  // namespace tk
