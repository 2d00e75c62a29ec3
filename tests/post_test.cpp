// Posting calls from a worker thread to the window thread.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <exception>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/stderr_capture.h"
#include "tests/support/tk_session.h"
#include "tk/interp.h"

namespace mirelo::testing {
namespace {

using namespace std::chrono_literals;

TEST(Post, ManyPostsFromAWorkerRunInOrderOnTheWindowThread) {
  TkSession tk;
  tk.interp().call({"label", ".status"});
  constexpr int kPosts = 100000;
  std::vector<int> ran;
  ran.reserve(kPosts);
  std::atomic<bool> wrong_thread{false};
  std::thread worker([&] {
    for (int i = 0; i < kPosts; ++i) {
      tk.interp().post(0, [&, i] {
        if (!tk.interp().on_window_thread()) wrong_thread = true;
        ran.push_back(i);
        if (i % 1000 == 0) tk.interp().call({".status", "configure", "-text", std::to_string(i)});
      });
    }
  });
  worker.join();
  ASSERT_TRUE(tk.pump_until([&] { return ran.size() == kPosts; }, 60s));
  EXPECT_FALSE(wrong_thread);
  for (int i = 0; i < kPosts; ++i) ASSERT_EQ(ran[i], i);
}

TEST(Post, PostsReachAWindowThreadThatSleepsWhateverTheirPace) {
  // The window thread blocks in the event loop; posts come in bursts, one
  // at a time and after pauses, so that each way of waking it is taken.
  TkSession tk;
  using Clock = std::chrono::steady_clock;
  constexpr int kPosts = 3000;
  int ran = 0;
  double max_delay_ms = 0;
  std::atomic<bool> done{false};
  // Tcl makes the window thread's event-queue lock when it first uses it;
  // let that happen before the worker exists. (A worker that comes first
  // races Tcl's lazy set-up inside libtcl; ThreadSanitizer reports that,
  // suppressed, only after looking up every stack, which delays the first
  // post by a quarter of a second.)
  tk.interp().update();
  std::thread worker([&] {
    for (int i = 0; i < kPosts; ++i) {
      const auto posted = Clock::now();
      tk.interp().post(0, [&, posted] {
        ++ran;
        max_delay_ms = std::max(max_delay_ms, std::chrono::duration<double, std::milli>(Clock::now() - posted).count());
      });
      if (i % 500 == 499) std::this_thread::sleep_for(10ms);  // long enough for the window thread to stop polling
      else if (i % 7 == 0) std::this_thread::sleep_for(std::chrono::microseconds(i % 3000));
    }
    tk.interp().post(0, [&] { done = true; });
  });
  // A post that was never delivered would leave the loop asleep: a timer
  // of the window thread's own wakes it every second in any case, and the
  // delays show the fault. (A sanitizer on a busy machine delays a post
  // that was delivered by far less.)
  const std::string tick = tk.interp().unique_name("tick");
  tk.interp().create_command(tick, [&](const std::vector<tk::Obj>&) {
    tk.interp().call({"after", 1000, tick});
    return tk::Obj();
  });
  tk.interp().call({tick});
  while (!done) tk.interp().do_one_event(true);
  worker.join();
  tk.pump(20ms);
  EXPECT_EQ(ran, kPosts);
  EXPECT_LT(max_delay_ms, 500.0);
}

TEST(Post, DelaysCountFromPostingAndEqualDelaysKeepTheirOrder) {
  TkSession tk;
  std::vector<std::string> ran;
  const auto start = std::chrono::steady_clock::now();
  std::chrono::steady_clock::duration late_at{};
  std::thread worker([&] {
    tk.interp().post(300, [&] {
      ran.push_back("late-1");
      late_at = std::chrono::steady_clock::now() - start;
    });
    for (int i = 2; i <= 50; ++i) tk.interp().post(300, [&, i] { ran.push_back("late-" + std::to_string(i)); });
    tk.interp().post(0, [&] { ran.push_back("now"); });
  });
  worker.join();
  ASSERT_TRUE(tk.pump_until([&] { return ran.size() == 51; }, 5s));
  EXPECT_EQ(ran.front(), "now");
  for (int i = 1; i <= 50; ++i) EXPECT_EQ(ran[i], "late-" + std::to_string(i));
  EXPECT_GE(late_at, 300ms);
}

TEST(Post, PostAndWaitBlocksUntilTheCallHasRun) {
  TkSession tk;
  std::atomic<bool> ran{false};
  std::atomic<bool> returned{false};
  std::thread worker([&] {
    tk.interp().post_and_wait([&] {
      std::this_thread::sleep_for(50ms);
      ran = true;
    });
    returned = true;
  });
  tk.pump(20ms);
  ASSERT_TRUE(tk.pump_until([&] { return returned.load(); }, 5s));
  EXPECT_TRUE(ran);
  worker.join();
}

TEST(Post, PostAndWaitWaitsThroughAModalBox) {
  // The poster stays blocked while the posted call holds a box open.
  TkSession tk;
  std::atomic<bool> returned{false};
  bool returned_while_open = true;
  tk.on_box = [&](const RecordedBox&) {
    tk.pump(100ms);
    returned_while_open = returned;
  };
  std::thread worker([&] {
    tk.interp().post_and_wait([&] { tk.interp().call({"tk_messageBox", "-message", "x"}); });
    returned = true;
  });
  ASSERT_TRUE(tk.pump_until([&] { return returned.load(); }, 5s));
  worker.join();
  EXPECT_FALSE(returned_while_open);
}

TEST(Post, ErrorsOfPostedCalls) {
  TkSession tk;
  StderrCapture err;
  bool after = false;
  // The poster keeps what it caught, and this thread reads it after the
  // join. (The exception is shared with the window thread, which may free
  // it last; the C++ runtime counts its references where ThreadSanitizer
  // does not see them, so a read on the poster's thread would be reported
  // as a race with that free.)
  std::exception_ptr waited_failure;
  std::atomic<bool> finished{false};
  std::thread worker([&] {
    tk.interp().post(0, [] { throw std::runtime_error("posted call failed {x}"); });
    tk.interp().post(0, [&] { after = true; });
    try {
      tk.interp().post_and_wait([] { throw std::runtime_error("waited call failed"); });
    } catch (...) {
      waited_failure = std::current_exception();
    }
    finished = true;
  });
  ASSERT_TRUE(tk.pump_until([&] { return finished.load(); }, 5s));
  worker.join();
  EXPECT_TRUE(tk.pump_until([&] { return after && err.contains("posted call failed {x}"); }, 10s)) << err.text();
  ASSERT_TRUE(waited_failure);
  try {
    std::rethrow_exception(waited_failure);
  } catch (const std::exception& e) {
    EXPECT_STREQ(e.what(), "waited call failed");
  }
}

TEST(Post, CallsOutliveNoInterpreter) {
  // Calls still queued when the interpreter goes are dropped; a poster that
  // waits is released with an error.
  auto first = std::make_unique<TkSession>();
  bool ran = false;
  std::string error;
  std::thread worker([&] {
    first->interp().post(0, [&] { ran = true; });
    first->interp().post(1000, [&] { ran = true; });
  });
  worker.join();
  first.reset();
  TkSession second;  // its event loop sees the old events
  second.pump(50ms);
  EXPECT_FALSE(ran);
}

TEST(Post, AWaitingPosterIsReleasedWhenTheInterpreterGoesWhileTheWindowThreadPolls) {
  // One post makes the window thread poll its inbox for more; the loop then
  // stands still, so a post that comes now waits in the inbox, with no
  // event to run it, until the interpreter goes.
  auto tk = std::make_unique<TkSession>();
  std::atomic<bool> ran{false};
  std::thread first([&] { tk->interp().post(0, [&] { ran = true; }); });
  first.join();
  ASSERT_TRUE(tk->pump_until([&] { return ran.load(); }, 5s));

  using Clock = std::chrono::steady_clock;
  std::atomic<bool> released{false};
  std::atomic<bool> waited_call_ran{false};
  // Read on this thread after the join, as in ErrorsOfPostedCalls.
  std::exception_ptr failure;
  Clock::time_point released_at;
  tk::Interp& interp = tk->interp();
  std::thread worker([&] {
    try {
      interp.post_and_wait([&] { waited_call_ran = true; });
    } catch (...) {
      failure = std::current_exception();
    }
    released_at = Clock::now();
    released = true;
  });
  std::this_thread::sleep_for(100ms);  // the post is in the inbox by now
  EXPECT_FALSE(released);
  const auto gone_at = Clock::now();
  tk.reset();
  for (auto until = Clock::now() + 5s; !released && Clock::now() < until;) std::this_thread::sleep_for(5ms);
  if (!released) {
    worker.detach();  // blocked for good: it must not end the test program
    FAIL() << "the poster is still waiting";
  }
  worker.join();
  ASSERT_TRUE(failure);
  try {
    std::rethrow_exception(failure);
  } catch (const tk::Error& e) {
    EXPECT_STREQ(e.what(), "the window is gone");
  } catch (...) {
    ADD_FAILURE() << "not tk::Error";
  }
  EXPECT_FALSE(waited_call_ran);
  EXPECT_LT(released_at - gone_at, 1s);
}

// A top-level window that has been mapped once and is withdrawn now, so
// that showing it again makes Tk wait for it to be mapped.
void withdrawn_toplevel(TkSession& tk, const std::string& path) {
  tk.interp().call({"toplevel", path});
  tk.interp().call({"update"});
  tk.interp().call({"wm", "withdraw", path});
  tk.interp().call({"update"});
}

TEST(Post, APostedCallNeverRunsInsideTkWaitingForAWindowToMap) {
  // Tk handles window events alone while it waits for a window to be
  // mapped; a posted call run there (one that closes that very window, say)
  // would pull the window from under Tk. Posts wait for the full loop.
  TkSession tk;
  withdrawn_toplevel(tk, ".w");
  bool mapping = false;
  bool ran_while_mapping = false;
  bool ran = false;
  std::thread worker([&] {
    tk.interp().post(0, [&] {
      ran = true;
      ran_while_mapping = mapping;
    });
  });
  worker.join();
  mapping = true;
  tk.interp().call({"wm", "deiconify", ".w"});  // waits for the window to be mapped
  mapping = false;
  ASSERT_TRUE(tk.pump_until([&] { return ran; }, 5s));
  EXPECT_FALSE(ran_while_mapping);
}

TEST(Post, CallsWaitingBehindOneThatOpensABoxRunInsideTheBoxInOrder) {
  // Calls that wait behind one that opens a message box run inside the
  // box's event loop, in posting order: those already waiting when the box
  // opens and those posted while it is open. A box inside a box does the
  // same. Half the calls are posted before the window thread looks, so that
  // the boxes come first, in the middle and last of what waits.
  constexpr int kPosts = 2000;
  const std::vector<std::vector<int>> cases = {{0}, {500}, {999}, {999, 1000}, {500, 1500}};
  for (const std::vector<int>& boxes_at : cases) {
    SCOPED_TRACE("boxes at " + std::to_string(boxes_at.front()) + (boxes_at.size() > 1 ? " and more" : ""));
    TkSession tk;
    std::vector<int> ran;
    std::vector<int> depth_when_ran;
    int depth = 0;
    std::atomic<bool> first_half_posted{false};
    std::atomic<bool> box_open{false};
    tk.on_box = [&](const RecordedBox&) {
      box_open = true;
      tk.pump_until([&] { return ran.size() == kPosts; }, 20s);
    };
    tk.interp().update();
    std::thread worker([&] {
      auto post = [&](int i) {
        tk.interp().post(0, [&, i] {
          ran.push_back(i);
          depth_when_ran.push_back(depth);
          if (std::find(boxes_at.begin(), boxes_at.end(), i) != boxes_at.end()) {
            ++depth;
            tk.interp().call({"tk_messageBox", "-message", std::to_string(i)});
            --depth;
          }
        });
      };
      for (int i = 0; i < kPosts / 2; ++i) post(i);
      first_half_posted = true;
      while (!box_open) std::this_thread::sleep_for(1ms);
      for (int i = kPosts / 2; i < kPosts; ++i) post(i);
    });
    while (!first_half_posted) std::this_thread::sleep_for(1ms);
    const bool all_ran = tk.pump_until([&] { return ran.size() == kPosts; }, 30s);
    worker.join();
    ASSERT_TRUE(all_ran) << ran.size();
    EXPECT_EQ(tk.boxes.size(), boxes_at.size());
    for (int i = 0; i < kPosts; ++i) {
      ASSERT_EQ(ran[i], i);
      const auto opened_before = std::count_if(boxes_at.begin(), boxes_at.end(), [&](int at) { return at < i; });
      ASSERT_EQ(depth_when_ran[i], opened_before) << "call " << i;
    }
  }
}

TEST(Post, CallsWaitingBehindOneThatMapsAWindowNeverRunInsideTkWaitingForIt) {
  // The calls behind a call that makes Tk wait for a window to be mapped
  // run after that call, from the full event loop, not inside Tk's wait.
  TkSession tk;
  withdrawn_toplevel(tk, ".w");
  bool mapping = false;
  int ran = 0;
  int ran_while_mapping = 0;
  std::thread worker([&] {
    tk.interp().post(0, [&] {
      mapping = true;
      tk.interp().call({"wm", "deiconify", ".w"});  // waits for the window to be mapped
      mapping = false;
    });
    for (int i = 0; i < 100; ++i) {
      tk.interp().post(0, [&] {
        ++ran;
        if (mapping) ++ran_while_mapping;
      });
    }
  });
  worker.join();
  ASSERT_TRUE(tk.pump_until([&] { return ran == 100; }, 5s));
  EXPECT_EQ(ran_while_mapping, 0);
}

TEST(Post, PostsFromTwoThreadsKeepEachThreadsOrder) {
  TkSession tk;
  constexpr int kPosts = 50000;
  std::vector<int> ran[2];
  auto poster = [&](int thread) {
    return std::thread([&, thread] {
      for (int i = 0; i < kPosts; ++i) tk.interp().post(0, [&, thread, i] { ran[thread].push_back(i); });
    });
  };
  std::thread first = poster(0);
  std::thread second = poster(1);
  const bool all_ran = tk.pump_until([&] { return ran[0].size() == kPosts && ran[1].size() == kPosts; }, 60s);
  first.join();
  second.join();
  ASSERT_TRUE(all_ran);
  for (const auto& calls : ran) {
    for (int i = 0; i < kPosts; ++i) ASSERT_EQ(calls[i], i);
  }
}

}  // namespace
}  // namespace mirelo::testing
