#pragma once

#include <map>
#include <optional>
#include <utility>

#include "lib/core/async/scheduler.h"

namespace corvelo {

// A scheduler on a clock that only moves when told: tests jump it to the next due timer, so
// long periods run in no real time. Timers due at the same instant run in the order they were
// scheduled.
class VirtualScheduler : public Scheduler {
 public:
  // The clocks start at the real current times.
  VirtualScheduler();
  explicit VirtualScheduler(WallTime wallStart);

  TimerId schedule(Duration delay, std::function<void()> fn) override;
  void cancel(TimerId id) override;
  SteadyTime now() const override { return now_; }
  WallTime wallNow() const override;

  bool hasTimers() const { return !timers_.empty(); }
  size_t timerCount() const { return timers_.size(); }
  std::optional<SteadyTime> nextDue() const;
  // Runs timers due at now(), earliest first, including ones they schedule for now; returns
  // how many ran (at most limit, so that a timer re-arming itself at zero delay cannot hang).
  int runDue(int limit = 100000);
  // Moves the clock forward to time (never back) without running anything.
  void jumpTo(SteadyTime time);
  // Time moved since the scheduler was made.
  Duration elapsed() const;

 private:
  using Key = std::pair<SteadyTime, TimerId>;
  SteadyTime start_;
  SteadyTime now_;
  WallTime wallStart_;
  TimerId nextId_ = 1;
  std::map<Key, std::function<void()>> timers_;
  std::map<TimerId, SteadyTime> dueById_;
};

}  // namespace corvelo
