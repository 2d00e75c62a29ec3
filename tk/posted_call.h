// A call handed to the window thread: a move-only `void()` callable.
//
// std::function puts every callable larger than two pointers on the heap,
// and a worker posts after every 8 KiB it receives: a heap block made on
// one thread and freed on another for every post. A PostedCall keeps a
// callable of up to kInlineBytes in itself (a few references, a number, a
// shared_ptr, a std::string), and only a larger one on the heap.
#pragma once

#include <cstddef>
#include <new>
#include <type_traits>
#include <utility>

namespace tk {

class PostedCall {
 public:
  static constexpr std::size_t kInlineBytes = 48;

  PostedCall() = default;
  template <class F>
    requires(!std::is_same_v<std::decay_t<F>, PostedCall> && std::is_invocable_r_v<void, std::decay_t<F>&>)
  PostedCall(F&& fn) {  // implicit, as std::function's: post(0, [..] {..})
    using Fn = std::decay_t<F>;
    if constexpr (fits_inline<Fn>) {
      ::new (static_cast<void*>(storage_)) Fn(std::forward<F>(fn));
      ops_ = &kInlineOps<Fn>;
    } else {
      ::new (static_cast<void*>(storage_)) Fn*(new Fn(std::forward<F>(fn)));
      ops_ = &kHeapOps<Fn>;
    }
  }
  PostedCall(PostedCall&& other) noexcept : ops_(other.ops_) {
    if (ops_) ops_->move(storage_, other.storage_);
    other.ops_ = nullptr;
  }
  PostedCall& operator=(PostedCall&& other) noexcept {
    if (this != &other) {
      reset();
      ops_ = other.ops_;
      if (ops_) ops_->move(storage_, other.storage_);
      other.ops_ = nullptr;
    }
    return *this;
  }
  PostedCall(const PostedCall&) = delete;
  PostedCall& operator=(const PostedCall&) = delete;
  ~PostedCall() { reset(); }

  explicit operator bool() const { return ops_ != nullptr; }
  void operator()() { ops_->call(storage_); }

 private:
  struct Ops {
    void (*call)(void* self);
    // Move-constructs into `to` and destroys what is left in `from`.
    void (*move)(void* to, void* from) noexcept;
    void (*destroy)(void* self) noexcept;
  };

  // Inline only when a move cannot throw: moving a call (into the queue,
  // out of it) must not fail halfway.
  template <class Fn>
  static constexpr bool fits_inline = sizeof(Fn) <= kInlineBytes && alignof(Fn) <= alignof(std::max_align_t) &&
                                      std::is_nothrow_move_constructible_v<Fn>;

  template <class Fn>
  static constexpr Ops kInlineOps = {
      [](void* self) { (*static_cast<Fn*>(self))(); },
      [](void* to, void* from) noexcept {
        ::new (to) Fn(std::move(*static_cast<Fn*>(from)));
        static_cast<Fn*>(from)->~Fn();
      },
      [](void* self) noexcept { static_cast<Fn*>(self)->~Fn(); },
  };
  template <class Fn>
  static constexpr Ops kHeapOps = {
      [](void* self) { (**static_cast<Fn**>(self))(); },
      [](void* to, void* from) noexcept { ::new (to) Fn*(*static_cast<Fn**>(from)); },
      [](void* self) noexcept { delete *static_cast<Fn**>(self); },
  };

  void reset() noexcept {
    if (ops_) ops_->destroy(storage_);
    ops_ = nullptr;
  }

  alignas(std::max_align_t) unsigned char storage_[kInlineBytes];
  const Ops* ops_ = nullptr;
};

}  // namespace tk
