/*
 * Drives the idle watch's single repeating timer: each firing compares the clock against the last
 * activity and the deadline, closes every watched socket when either has passed, and otherwise
 * waits again.
 */
#include "tools/corveln/idle_watch.h"

#include <time.h>

#include <algorithm>

namespace corveln {

IdleWatch::Clock::time_point IdleWatch::coarse_now() {
  // steady_clock is CLOCK_MONOTONIC; its coarse reading counts from the same start.
  timespec t{};
  if (clock_gettime(CLOCK_MONOTONIC_COARSE, &t) != 0) return Clock::now();
  return Clock::time_point(std::chrono::seconds(t.tv_sec) + std::chrono::nanoseconds(t.tv_nsec));
}

IdleWatch::IdleWatch(asio::any_io_executor executor, Clock::duration limit, Clock::duration tick)
    : timer_(executor), limit_(limit), tick_(tick), last_(Clock::now()) {}

void IdleWatch::start() {
  arm();
}

void IdleWatch::stop() {
  stopped_ = true;
  timer_.cancel();
}

void IdleWatch::close_now(End why) {
  // Only the first reason is kept, and nothing is closed after stop(), when the sockets may be
  // gone.
  if (stopped_ || end_ != End::None) return;
  end_ = why;
  for (tcp::socket* s : sockets_) {
    asio::error_code ignored;
    s->close(ignored);
  }
}

void IdleWatch::arm() {
  const auto now = Clock::now();
  // Waits until the nearest of the idle limit, the deadline and one tick; with a 60 s limit, no
  // deadline and a 1 s tick it wakes every second.
  timer_.expires_at(std::min({last_ + limit_, deadline_, now + tick_}));
  // The handler holds a shared pointer, keeping the watch alive until the wait completes even if
  // its owner has let go of it.
  timer_.async_wait([self = shared_from_this()](const asio::error_code& ec) {
    // A cancelled wait belongs to the end of the session.
    if (ec || self->stopped_) return;
    self->check();
  });
}

void IdleWatch::check() {
  const auto now = Clock::now();
  // The deadline is checked first, so when both have passed the head timeout is the reason
  // reported.
  if (now >= deadline_)
    close_now(End::Deadline);
  else if (now >= last_ + limit_)
    close_now(End::Idle);
  else
    arm();
}

}  // namespace corveln
