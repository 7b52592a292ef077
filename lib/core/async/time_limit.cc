/*
 * Races a task, or an event wrapped in a task, against a one-shot timer. Both sides share one Race
 * through shared_ptr; the first call to decide records the outcome and resumes the waiter, and any
 * later call returns at once. The Timer is a local of waitAtMost's frame, so it is cancelled when
 * the wait ends either way.
 */
#include "lib/core/async/time_limit.h"

#include <coroutine>
#include <memory>

#include "lib/core/async/timer.h"

namespace corvelo {
namespace {

// Whichever comes first, the task's end or the limit, resumes the waiter; the other finds
// the race decided.
struct Race {
  std::coroutine_handle<> waiter;
  bool decided = false;
  bool finished = false;

  void decide(bool taskFinished) {
    if (decided) return;
    decided = true;
    finished = taskFinished;
    if (waiter) waiter.resume();
  }
};

struct RaceAwaiter {
  std::shared_ptr<Race> race;
  // A task that finishes during spawn() calls decide before any waiter is set, so the race is
  // already decided here and the coroutine does not suspend.
  bool await_ready() const noexcept { return race->decided; }
  void await_suspend(std::coroutine_handle<> handle) noexcept { race->waiter = handle; }
  bool await_resume() const noexcept { return race->finished; }
};

Task<void> untilSet(AsyncEvent& event) {
  co_await event.wait();
}

Task<void> finishInto(Task<void> task, std::shared_ptr<Race> race) {
  try {
    co_await task;
  } catch (...) {
  }
  race->decide(true);
}

}  // namespace

Task<bool> waitAtMost(Task<void> task, Duration limit) {
  auto race = std::make_shared<Race>();
  spawn(finishInto(std::move(task), race));
  auto timer = Timer::oneShot(limit, [race] { race->decide(false); });
  RaceAwaiter awaiter{race};
  co_return co_await awaiter;
}

Task<bool> waitAtMost(AsyncEvent& event, Duration limit) {
  if (event.isSet()) co_return true;
  Task<void> setting = untilSet(event);
  co_return co_await waitAtMost(std::move(setting), limit);
}

}  // namespace corvelo
