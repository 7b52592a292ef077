/*
 * Wakes an event's waiters: each one resumes later through a zero-delay timer of the current
 * scheduler.
 */
#include "lib/core/async/async_event.h"

#include "lib/core/async/scheduler.h"

namespace corvelo {

void AsyncEvent::set() {
  set_ = true;
  std::vector<std::coroutine_handle<>> waiters;
  waiters.swap(waiters_);
  for (std::coroutine_handle<> waiter : waiters)
    currentScheduler().schedule(Duration{0}, [waiter] { waiter.resume(); });
}

}  // namespace corvelo
