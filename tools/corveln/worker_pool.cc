#include "tools/corveln/worker_pool.h"

#include <sched.h>

#include "tools/corveln/pipe_pool.h"

namespace corveln {

WorkerPool::WorkerPool(std::size_t threads) {
  for (std::size_t i = 0; i < std::max<std::size_t>(threads, 1); ++i) {
    loops_.push_back(std::make_unique<asio::io_context>(1));
    guards_.emplace_back(loops_.back()->get_executor());
  }
}

WorkerPool::~WorkerPool() {
  stop();
  for (auto& t : threads_)
    if (t.joinable()) t.join();
  guards_.clear();
  // The first loop goes first: its pending accept holds a socket of another loop.
  for (auto& loop : loops_) loop.reset();
}

WorkerPool::Loop WorkerPool::next_loop() {
  const std::size_t index = next_;
  next_ = (next_ + 1) % loops_.size();
  return {index, loops_[index]->get_executor()};
}

namespace {

// Runs one loop on the calling thread; the pipes the thread keeps for reuse are given back
// from the loop when they lie unused, and closed before the loop goes.
void run_loop(asio::io_context& loop) {
  PipePool::return_spares_on(loop.get_executor());
  loop.run();
  PipePool::stop_returning_spares();
}

}  // namespace

void WorkerPool::run() {
  for (std::size_t i = 1; i < loops_.size(); ++i)
    threads_.emplace_back([loop = loops_[i].get()] { run_loop(*loop); });
  run_loop(*loops_.front());
  for (auto& t : threads_) t.join();
  threads_.clear();
}

void WorkerPool::stop() {
  for (auto& loop : loops_) loop->stop();
}

std::size_t usable_processors() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0)
    return static_cast<std::size_t>(CPU_COUNT(&set));
  return std::max(1u, std::thread::hardware_concurrency());
}

}  // namespace corveln
