// Posting calls from any thread to the window thread.
//
// A post goes into the queue's inbox, in posting order. A Tcl event, the
// drain event, takes the calls from there on the window thread, one batch
// at a time, and runs them in order. One drain event is enough for any
// number of posts: a poster queues one only when the inbox was empty, no
// drain event waits already, and the window thread is not polling its
// inbox (see PostQueue::polling). A call without delay runs when the drain
// reaches it; a call with a delay waits in a queue ordered by due time and
// posting order and is run by one Tcl timer armed for the earliest call.
//
// A post costs its poster a lock, a move into the vector and, rarely, a
// Tcl event: no heap block per post (see PostedCall), and nothing that the
// window thread has to free for it.
#include <tcl.h>

#include <new>

#include "tk/interp.h"
#include "tk/post_queue.h"

namespace tk {

namespace {

using PostQueue = Interp::PostQueue;
using Clock = PostQueue::Clock;

// Tcl frees the event itself with ckfree; the event keeps the queue alive
// until it is handled, also after the interpreter has gone.
struct DrainEvent {
  Tcl_Event header;
  std::shared_ptr<PostQueue> queue;
};

int drain_event_proc(Tcl_Event* event, int flags);

Tcl_Event* make_drain_event(std::shared_ptr<PostQueue> queue) {
  auto* event = ::new (ckalloc(sizeof(DrainEvent))) DrainEvent{{drain_event_proc, nullptr}, std::move(queue)};
  return &event->header;
}

// Window thread, with `queue.mutex` held.
void queue_drain_event(PostQueue& queue) {
  queue.drain_queued = true;
  Tcl_QueueEvent(make_drain_event(queue.shared_from_this()), TCL_QUEUE_TAIL);
}

// A call that will never run: a poster waiting for it gets an error.
void release(PostQueue::Call& call) {
  if (call.done) call.done->set_exception(std::make_exception_ptr(Error("the window is gone")));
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
  // Polling goes on while posts come; once a whole period has passed
  // without one, posts made from now on wake the thread again. (Posters
  // read `polling` under the lock with which it is cleared here, after the
  // last look at the inbox: none of them is left without a drain.)
  std::lock_guard lock(queue.mutex);
  if (!queue.inbox.empty() && !queue.drain_queued) queue_drain_event(queue);
  queue.polling = queue.posted_since_poll;
  queue.posted_since_poll = false;
  if (queue.polling) queue.poll_timer = Tcl_CreateTimerHandler(PostQueue::kPollMs, poll_proc, &queue);
}

// Moves the next batch of posts from the inbox into `taken` once the calls
// taken before have all begun.
void take_batch(PostQueue& queue) {
  if (queue.next < queue.taken.size()) return;
  queue.taken.clear();
  queue.next = 0;
  std::lock_guard lock(queue.mutex);
  queue.taken.swap(queue.inbox);
}

// Before a call runs while others wait after it: a drain event is queued,
// so that a nested event loop inside the call (a message box) runs them as
// the outer loop would.
void keep_drain_queued(PostQueue& queue) {
  if (queue.drain_queued) return;
  std::lock_guard lock(queue.mutex);
  if (!queue.drain_queued) queue_drain_event(queue);
}

// Runs one batch of posts in order; the interpreter gone, posters that
// wait are released and the calls dropped. Calls posted meanwhile are left
// to a drain event of their own, so that the rest of the event loop (the
// window's redraws, the user's input) has its turn between batches
// however fast the posts come.
void drain(PostQueue& queue) {
  take_batch(queue);
  while (queue.next < queue.taken.size()) {
    PostQueue::Item item = std::move(queue.taken[queue.next++]);
    // The last of the batch: the next batch is taken before it runs, so
    // the calls posted up to now count as waiting after it.
    const bool last = queue.next == queue.taken.size();
    if (last) take_batch(queue);
    if (queue.next < queue.taken.size()) keep_drain_queued(queue);
    if (!queue.interp) {
      release(item.call);
    } else if (item.delayed) {
      queue.delayed.emplace(std::make_pair(item.due, queue.next_seq++), std::move(item.call));
      arm_timer(queue);
    } else {
      run_call(queue, std::move(item.call));
    }
    if (last) return;
  }
}

int drain_event_proc(Tcl_Event* event, int flags) {
  // Posted calls run only from a full event loop. Tk also handles window
  // events alone inside its own short waits (for a new window to be
  // mapped, say); a posted call that destroyed that window there would
  // pull it from under Tk.
  if (!(flags & TCL_FILE_EVENTS)) return 0;
  auto* drain_event = reinterpret_cast<DrainEvent*>(event);
  const std::shared_ptr<PostQueue> queue = std::move(drain_event->queue);
  drain_event->~DrainEvent();
  // Where one post came, more follow as a rule (a transfer posts for
  // every piece): the window thread polls for them from now on.
  const bool start_polling = queue->interp && !queue->poll_timer;
  {
    std::lock_guard lock(queue->mutex);
    queue->drain_queued = false;
    if (start_polling) queue->polling = true;
  }
  if (start_polling) queue->poll_timer = Tcl_CreateTimerHandler(PostQueue::kPollMs, poll_proc, queue.get());
  drain(*queue);
  return 1;
}

// `queue` is the poster's own reference: once the post is in the inbox,
// the window thread may run the call and destroy the interpreter, whose
// queue reference the poster passed in, before this returns. Nothing of
// the interpreter is touched after the post has been handed over.
void enqueue(std::shared_ptr<PostQueue> queue, int delay_ms, PostQueue::Call call) {
  bool wake = false;
  {
    std::unique_lock lock(queue->mutex);
    if (queue->closed) {
      lock.unlock();
      release(call);
      return;
    }
    const bool was_empty = queue->inbox.empty();
    if (delay_ms > 0) {
      // Read under the lock: calls with the same delay are due in the
      // order in which they enter the inbox.
      queue->inbox.push_back({std::move(call), Clock::now() + std::chrono::milliseconds(delay_ms), true});
    } else {
      queue->inbox.push_back({std::move(call), {}, false});
    }
    queue->posted_since_poll = true;
    if (was_empty && !queue->drain_queued && !queue->polling) {
      queue->drain_queued = true;
      wake = true;
    }
  }
  if (wake) {
    Tcl_ThreadQueueEvent(queue->thread, make_drain_event(queue), TCL_QUEUE_TAIL);
    Tcl_ThreadAlert(queue->thread);
  }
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
  // Every call still held is released here: while the window thread polls,
  // no drain event is on its way for what waits in the inbox, and nothing
  // would ever run or release it.
  std::vector<Item> waiting;
  {
    std::lock_guard lock(mutex);
    polling = false;
    closed = true;
    waiting.swap(inbox);
  }
  for (std::size_t i = next; i < taken.size(); ++i) release(taken[i].call);
  taken.clear();
  next = 0;
  for (Item& item : waiting) release(item.call);
  for (auto& [key, call] : delayed) release(call);
  delayed.clear();
}

void Interp::post(int delay_ms, PostedCall fn) {
  enqueue(posts_, delay_ms < 0 ? 0 : delay_ms, PostQueue::Call{std::move(fn), nullptr});
}

void Interp::post_and_wait(PostedCall fn) {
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
