#pragma once

#include <cstddef>
#include <memory>
#include <thread>
#include <vector>

#include "tools/corveln/net_common.h"

namespace corveln {

// One event loop per thread. A connection lives its whole life on one loop, so its parts never
// need a lock; the first loop also runs the listeners and the signal handler.
class WorkerPool {
 public:
  explicit WorkerPool(std::size_t threads);
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  asio::io_context& first() { return *loops_.front(); }
  std::size_t size() const { return loops_.size(); }
  struct Loop {
    std::size_t index;
    asio::any_io_executor executor;
  };
  // The loop for the next connection, in turn. Called from the first loop only.
  Loop next_loop();
  // Runs every loop, the first on the calling thread, until stop(); then joins the others.
  void run();
  void stop();

 private:
  using WorkGuard = asio::executor_work_guard<asio::io_context::executor_type>;
  std::vector<std::unique_ptr<asio::io_context>> loops_;
  std::vector<WorkGuard> guards_;
  std::vector<std::thread> threads_;
  std::size_t next_ = 0;
};

// The number of processors this process may run on.
std::size_t usable_processors();

}  // namespace corveln
