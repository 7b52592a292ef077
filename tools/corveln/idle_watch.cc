#include "tools/corveln/idle_watch.h"

namespace corveln {

IdleWatch::IdleWatch(asio::any_io_executor executor, Clock::duration limit)
    : timer_(executor), limit_(limit), last_(Clock::now()) {}

void IdleWatch::set_limit(Clock::duration limit) {
  limit_ = limit;
  touch();
  if (!stopped_) {
    timer_.cancel();
    arm();
  }
}

void IdleWatch::start() {
  arm();
}

void IdleWatch::stop() {
  stopped_ = true;
  timer_.cancel();
}

void IdleWatch::arm() {
  timer_.expires_at(last_ + limit_);
  timer_.async_wait([self = shared_from_this(), limit = limit_](const asio::error_code& ec) {
    // A cancelled wait belongs to a re-arm or to the end of the session.
    if (ec || self->stopped_ || limit != self->limit_) return;
    if (Clock::now() < self->last_ + self->limit_) {
      self->arm();
      return;
    }
    self->expired_ = true;
    for (tcp::socket* s : self->sockets_) {
      asio::error_code ignored;
      s->close(ignored);
    }
  });
}

}  // namespace corveln
