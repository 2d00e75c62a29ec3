#include "tk/posted_call.h"

#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <utility>
#include <vector>

namespace mirelo::testing {
namespace {

// Counts the copies alive of what a call holds, so that a copy destroyed
// twice or never shows.
struct Held {
  explicit Held(int* alive) : alive_(alive) { ++*alive_; }
  Held(const Held& other) : alive_(other.alive_) { ++*alive_; }
  Held(Held&& other) noexcept : alive_(other.alive_) { ++*alive_; }
  Held& operator=(const Held&) = delete;
  ~Held() { --*alive_; }
  int* alive_;
};

template <std::size_t Padding>
tk::PostedCall call_holding(int* alive, int* calls) {
  return [held = Held(alive), calls, padding = std::array<char, Padding>{}]() mutable {
    ++*calls;
    padding[0] = 1;
  };
}

TEST(PostedCall, WhatACallHoldsLivesUntilTheLastMoveOfTheCallIsGone) {
  // Small calls are held inline, large ones on the heap: each through
  // moves into a vector that grows, a move assignment over another call,
  // and calls.
  std::vector<std::pair<const char*, tk::PostedCall (*)(int*, int*)>> cases = {
      {"inline", &call_holding<8>},
      {"heap", &call_holding<tk::PostedCall::kInlineBytes>},
  };
  for (const auto& [name, make] : cases) {
    SCOPED_TRACE(name);
    int alive = 0;
    int calls = 0;
    {
      std::vector<tk::PostedCall> queue;
      for (int i = 0; i < 20; ++i) queue.push_back(make(&alive, &calls));
      EXPECT_EQ(alive, 20);
      tk::PostedCall taken = std::move(queue[3]);
      EXPECT_FALSE(queue[3]);
      taken();
      taken();
      queue[4] = std::move(taken);  // the call held at 4 goes
      EXPECT_EQ(alive, 19);
      for (auto& call : queue) {
        if (call) call();
      }
      EXPECT_EQ(calls, 2 + 19);
    }
    EXPECT_EQ(alive, 0);
  }
}

TEST(PostedCall, HoldsCallablesThatOnlyMove) {
  auto value = std::make_unique<int>(7);
  int seen = 0;
  tk::PostedCall call = [value = std::move(value), &seen] { seen = *value; };
  tk::PostedCall moved = std::move(call);
  moved();
  EXPECT_EQ(seen, 7);
}

}  // namespace
}  // namespace mirelo::testing
