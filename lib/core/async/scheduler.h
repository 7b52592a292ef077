#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

namespace corvelo {

using Duration = std::chrono::milliseconds;
using SteadyTime = std::chrono::steady_clock::time_point;
using WallTime = std::chrono::system_clock::time_point;

// The one place every timer and sleep of the app logic goes through. Production runs on GLib
// timeouts of the default main context; tests install a VirtualScheduler whose clock jumps
// to the next due timer. Used from the main loop's thread only.
class Scheduler {
 public:
  using TimerId = uint64_t;

  virtual ~Scheduler() = default;

  // Runs fn once on the main loop after delay (a delay of zero still waits for the loop).
  // Ids are never 0.
  virtual TimerId schedule(Duration delay, std::function<void()> fn) = 0;
  // Cancelling a timer that already fired or was cancelled does nothing.
  virtual void cancel(TimerId id) = 0;
  // The scheduler's monotonic clock and the wall clock that moves with it.
  virtual SteadyTime now() const = 0;
  virtual WallTime wallNow() const = 0;

  // Expires when this scheduler dies, so that a timer outliving a test's scheduler does not
  // reach into it.
  std::weak_ptr<const void> liveness() const { return alive_; }

 private:
  std::shared_ptr<const void> alive_ = std::make_shared<int>(0);
};

// The scheduler in use: the GLib one unless a test installed another.
Scheduler& currentScheduler();

// Installs a scheduler for as long as the object lives (tests use this through VirtualTime).
class ScopedScheduler {
 public:
  explicit ScopedScheduler(Scheduler& scheduler);
  ~ScopedScheduler();
  ScopedScheduler(const ScopedScheduler&) = delete;
  ScopedScheduler& operator=(const ScopedScheduler&) = delete;

 private:
  Scheduler* previous_;
};

// Shorthands for the current scheduler's clocks: what app code should use for "now", so that
// virtual time in tests moves it too.
inline SteadyTime steadyNow() {
  return currentScheduler().now();
}
inline WallTime wallNow() {
  return currentScheduler().wallNow();
}
// Milliseconds since the Unix epoch on the current scheduler's wall clock.
int64_t wallNowMillis();

}  // namespace corvelo
