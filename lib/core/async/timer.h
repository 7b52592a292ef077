#pragma once

#include <coroutine>
#include <functional>
#include <memory>

#include "lib/core/async/scheduler.h"

namespace corvelo {

// A one-shot or periodic timer on the current scheduler. Destroying it (or cancel()) stops
// it; the callback may destroy or cancel its own timer. A default-made Timer is inactive.
class Timer {
 public:
  Timer() = default;
  ~Timer();
  Timer(Timer&& other) noexcept = default;
  Timer& operator=(Timer&& other) noexcept;
  Timer(const Timer&) = delete;
  Timer& operator=(const Timer&) = delete;

  // Runs fn once after delay.
  [[nodiscard]] static Timer oneShot(Duration delay, std::function<void()> fn);
  // Runs fn every period (at least 1 ms), the first time one period from now.
  [[nodiscard]] static Timer periodic(Duration period, std::function<void()> fn);

  void cancel();
  // True until a one-shot timer has fired or any timer is cancelled.
  bool active() const;

  struct State;

 private:
  explicit Timer(std::shared_ptr<State> state) : state_(std::move(state)) {}
  std::shared_ptr<State> state_;
};

// `co_await sleep(d)` resumes the coroutine on the main loop after d on the current scheduler.
class SleepAwaiter {
 public:
  explicit SleepAwaiter(Duration delay) : delay_(delay) {}
  bool await_ready() const noexcept { return false; }
  void await_suspend(std::coroutine_handle<> waiter);
  void await_resume() const noexcept {}

 private:
  Duration delay_;
};

inline SleepAwaiter sleep(Duration delay) {
  return SleepAwaiter(delay);
}

}  // namespace corvelo
