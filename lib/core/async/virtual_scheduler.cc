/*
 * Keeps pending timers in a map ordered by (due time, id), where ids only grow and so break ties
 * in scheduling order. A second map from id to due time lets cancel rebuild the key. The clock
 * moves only through jumpTo, and the wall clock is its start plus the virtual time elapsed.
 */
#include "lib/core/async/virtual_scheduler.h"

namespace corvelo {

VirtualScheduler::VirtualScheduler() : VirtualScheduler(std::chrono::system_clock::now()) {}

VirtualScheduler::VirtualScheduler(WallTime wallStart)
    : start_(std::chrono::steady_clock::now()), now_(start_), wallStart_(wallStart) {}

Scheduler::TimerId VirtualScheduler::schedule(Duration delay, std::function<void()> fn) {
  const TimerId id = nextId_++;
  // Negative delays count as zero, so such a timer is due at now_ and the next runDue runs it.
  const SteadyTime due = now_ + (delay.count() < 0 ? Duration(0) : delay);
  timers_.emplace(Key{due, id}, std::move(fn));
  dueById_.emplace(id, due);
  return id;
}

void VirtualScheduler::cancel(TimerId id) {
  auto it = dueById_.find(id);
  if (it == dueById_.end()) return;
  timers_.erase(Key{it->second, id});
  dueById_.erase(it);
}

WallTime VirtualScheduler::wallNow() const {
  return wallStart_ + std::chrono::duration_cast<WallTime::duration>(now_ - start_);
}

std::optional<SteadyTime> VirtualScheduler::nextDue() const {
  if (timers_.empty()) return std::nullopt;
  return timers_.begin()->first.first;
}

int VirtualScheduler::runDue(int limit) {
  int ran = 0;
  while (ran < limit && !timers_.empty() && timers_.begin()->first.first <= now_) {
    // The entry is removed before its callback runs, so a cancel of its own id from inside the
    // callback finds nothing, and timers it schedules for now are seen by the loop.
    auto node = timers_.extract(timers_.begin());
    dueById_.erase(node.key().second);
    ++ran;
    node.mapped()();
  }
  return ran;
}

void VirtualScheduler::jumpTo(SteadyTime time) {
  if (time > now_) now_ = time;
}

Duration VirtualScheduler::elapsed() const {
  return std::chrono::duration_cast<Duration>(now_ - start_);
}

}  // namespace corvelo
