#pragma once

#include <coroutine>
#include <exception>
#include <functional>
#include <optional>
#include <type_traits>
#include <utility>

#include "lib/core/async/task.h"

namespace corvelo {

namespace detail {

// Runs job on a worker thread; then done on the main loop (GLib default context).
void runOnWorker(std::function<void()> job, std::function<void()> done);

template <typename F, typename R = std::invoke_result_t<F&>>
class OffloadAwaiter {
 public:
  explicit OffloadAwaiter(F fn) : fn_(std::move(fn)) {}
  bool await_ready() const noexcept { return false; }
  void await_suspend(std::coroutine_handle<> waiter) {
    runOnWorker(
        [this] {
          try {
            if constexpr (std::is_void_v<R>) {
              fn_();
            } else {
              value_.emplace(fn_());
            }
          } catch (...) {
            error_ = std::current_exception();
          }
        },
        [waiter] { waiter.resume(); });
  }
  R await_resume() {
    if (error_) std::rethrow_exception(error_);
    if constexpr (!std::is_void_v<R>) return std::move(*value_);
  }

 private:
  F fn_;
  std::conditional_t<std::is_void_v<R>, bool, std::optional<R>> value_{};
  std::exception_ptr error_;
};

}  // namespace detail

// Runs fn (blocking work: files, processes, hashing) on a worker thread and finishes on the
// main loop with its result; an exception fn throws is rethrown there. fn must not touch
// main-loop state. Starts at once, like every Task.
template <typename F>
auto offload(F fn) -> Task<std::invoke_result_t<F&>> {
  using R = std::invoke_result_t<F&>;
  if constexpr (std::is_void_v<R>) {
    co_await detail::OffloadAwaiter<F>(std::move(fn));
  } else {
    co_return co_await detail::OffloadAwaiter<F>(std::move(fn));
  }
}

}  // namespace corvelo
