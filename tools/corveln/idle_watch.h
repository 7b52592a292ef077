#pragma once

#include <chrono>
#include <memory>
#include <vector>

#include "tools/corveln/net_common.h"

namespace corveln {

// Closes a connection's sockets when nothing has moved for the allowed idle time, or when a
// deadline (the time a request head may take) has passed. Its one timer fires every `tick`
// and is never re-armed by a read, a write or a change of limit, so those cost only a clock
// reading; a limit is therefore enforced up to one tick late.
class IdleWatch : public std::enable_shared_from_this<IdleWatch> {
 public:
  using Clock = std::chrono::steady_clock;
  enum class End { None, Idle, Deadline, Evicted };

  IdleWatch(asio::any_io_executor executor, Clock::duration limit, Clock::duration tick);
  void watch(tcp::socket& socket) { sockets_.push_back(&socket); }
  void touch() { last_ = coarse_now(); }
  // Changes the allowed idle time, counting from now.
  void set_limit(Clock::duration limit) {
    limit_ = limit;
    touch();
  }
  void set_deadline(Clock::time_point deadline) { deadline_ = deadline; }
  void clear_deadline() { deadline_ = Clock::time_point::max(); }
  void start();
  // Must be called before the watched sockets die.
  void stop();
  // Closes the sockets at once; runs on the connection's own executor.
  void close_now(End why);
  bool expired() const { return end_ != End::None; }
  End end() const { return end_; }

 private:
  // The same clock at the grain of the kernel's tick (a few milliseconds, well under the
  // one-second grain of the limits), read for a fraction of the cost of a full reading: reads
  // and writes note the time several times a request.
  static Clock::time_point coarse_now();
  void arm();
  void check();

  asio::steady_timer timer_;
  Clock::duration limit_;
  Clock::duration tick_;
  Clock::time_point last_;
  Clock::time_point deadline_ = Clock::time_point::max();
  std::vector<tcp::socket*> sockets_;
  End end_ = End::None;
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
  const std::shared_ptr<IdleWatch>& shared() const { return watch_; }

 private:
  std::shared_ptr<IdleWatch> watch_;
};

}  // namespace corveln
