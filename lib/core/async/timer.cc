/*
 * Implements Timer as a handle to a State shared with the scheduler's callback, so the State
 * outlives its Timer while an entry is pending or firing. fire() runs the callback, re-arms a
 * periodic timer and otherwise drops the callback. stop() cancels the pending entry only while its
 * scheduler is still alive.
 */
#include "lib/core/async/timer.h"

#include <algorithm>

namespace corvelo {

struct Timer::State {
  Scheduler* scheduler = nullptr;
  std::weak_ptr<const void> schedulerAlive;
  Scheduler::TimerId id = 0;
  Duration period{0};  // zero: one-shot
  bool active = true;
  // While fn runs, stop() leaves fn alone, because clearing it would destroy the callable in the
  // middle of its own call; fire() clears it afterwards.
  bool firing = false;
  std::function<void()> fn;

  void arm(const std::shared_ptr<State>& self, Duration delay) {
    id = scheduler->schedule(delay, [self] { self->fire(self); });
  }

  void fire(const std::shared_ptr<State>& self) {
    // Cleared first, so a stop() from inside fn does not try to cancel the entry that is already
    // running.
    id = 0;
    if (!active) return;
    if (period.count() == 0) active = false;
    // The state (and so the callback) stays alive through self even if the callback destroys
    // the Timer that owns it.
    firing = true;
    fn();
    firing = false;
    if (active && period.count() > 0) {
      arm(self, period);
    } else {
      fn = nullptr;  // let go of what it captured
    }
  }

  void stop() {
    active = false;
    if (id != 0 && !schedulerAlive.expired()) scheduler->cancel(id);
    id = 0;
    if (!firing) fn = nullptr;
  }
};

Timer::~Timer() {
  cancel();
}

Timer& Timer::operator=(Timer&& other) noexcept {
  if (this != &other) {
    cancel();
    state_ = std::move(other.state_);
  }
  return *this;
}

Timer Timer::oneShot(Duration delay, std::function<void()> fn) {
  auto state = std::make_shared<State>();
  Scheduler& scheduler = currentScheduler();
  state->scheduler = &scheduler;
  state->schedulerAlive = scheduler.liveness();
  state->fn = std::move(fn);
  state->arm(state, delay);
  return Timer(std::move(state));
}

Timer Timer::periodic(Duration period, std::function<void()> fn) {
  auto state = std::make_shared<State>();
  Scheduler& scheduler = currentScheduler();
  state->scheduler = &scheduler;
  state->schedulerAlive = scheduler.liveness();
  // A zero or negative period becomes 1 ms, so a periodic timer never re-arms at zero delay.
  state->period = std::max(period, Duration(1));
  state->fn = std::move(fn);
  state->arm(state, state->period);
  return Timer(std::move(state));
}

void Timer::cancel() {
  if (!state_) return;
  std::shared_ptr<State> state = std::move(state_);
  // A fired one-shot has active false and id 0, so it has nothing left to stop.
  if (state->active || state->id != 0) state->stop();
}

bool Timer::active() const {
  return state_ && state_->active;
}

void SleepAwaiter::await_suspend(std::coroutine_handle<> waiter) {
  currentScheduler().schedule(delay_, [waiter] { waiter.resume(); });
}

}  // namespace corvelo
