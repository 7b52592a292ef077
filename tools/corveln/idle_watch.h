#pragma once

#include <chrono>
#include <memory>
#include <vector>

#include "tools/corveln/net_common.h"

namespace corveln {

// Closes a connection's sockets when nothing has moved for the allowed idle time. One timer per
// connection, re-armed lazily, so a read costs only a clock reading rather than a timer.
class IdleWatch : public std::enable_shared_from_this<IdleWatch> {
 public:
  using Clock = std::chrono::steady_clock;

  IdleWatch(asio::any_io_executor executor, Clock::duration limit);
  void watch(tcp::socket& socket) { sockets_.push_back(&socket); }
  void touch() { last_ = Clock::now(); }
  // Changes the allowed idle time, counting from now.
  void set_limit(Clock::duration limit);
  void start();
  // Must be called before the watched sockets die.
  void stop();
  bool expired() const { return expired_; }

 private:
  void arm();

  asio::steady_timer timer_;
  Clock::duration limit_;
  Clock::time_point last_;
  std::vector<tcp::socket*> sockets_;
  bool expired_ = false;
  bool stopped_ = false;
};

// Stops the watch when the owning session ends, however it ends.
class IdleWatchGuard {
 public:
  explicit IdleWatchGuard(std::shared_ptr<IdleWatch> watch) : watch_(std::move(watch)) {
    watch_->start();
  }
  ~IdleWatchGuard() { watch_->stop(); }
  IdleWatchGuard(const IdleWatchGuard&) = delete;
  IdleWatchGuard& operator=(const IdleWatchGuard&) = delete;
  IdleWatch& operator*() const { return *watch_; }
  IdleWatch* operator->() const { return watch_.get(); }

 private:
  std::shared_ptr<IdleWatch> watch_;
};

}  // namespace corveln
