// The channel's worker at the exit: a job that hangs (a read that never returns, a tool that
// ignores its deadline) must not hold the exit past its bound.
#include "runner/call_worker.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <thread>

namespace {

using namespace std::chrono_literals;

// Blocks the job posted with it until released.
struct Gate {
  std::mutex mutex;
  std::condition_variable opened;
  bool open = false;
  bool entered = false;
  void pass() {
    std::unique_lock lock(mutex);
    entered = true;
    opened.notify_all();
    opened.wait(lock, [&] { return open; });
  }
  void waitEntered() {
    std::unique_lock lock(mutex);
    opened.wait_for(lock, 30s, [&] { return entered; });
  }
  void release() {
    std::lock_guard lock(mutex);
    open = true;
    opened.notify_all();
  }
};

TEST(CallWorker, AShutdownLeavesAJobStillRunningAtItsDeadlineAndRunsNothingMore) {
  auto gate = std::make_shared<Gate>();
  auto lastRan = std::make_shared<std::atomic<bool>>(false);
  auto worker = std::make_unique<CallWorker>();
  worker->post(
      [gate] {
        gate->pass();
        return embedding::EncodableValue();
      },
      [](const embedding::EncodableValue&) {});
  gate->waitEntered();
  std::promise<void> ended;
  std::thread exiting([&] {
    worker->shutdown([lastRan] { *lastRan = true; }, CallWorker::Clock::now() + 100ms);
    ended.set_value();
  });
  // Bounded by real time only as a liveness guard: the shutdown has ended or it never will.
  const bool shutDown = ended.get_future().wait_for(30s) == std::future_status::ready;
  EXPECT_TRUE(shutDown) << "the shutdown waited for the hanging job";
  EXPECT_FALSE(*lastRan) << "the last job is dropped with the job left behind";
  gate->release();
  exiting.join();
}

TEST(CallWorker, AShutdownWithinItsDeadlineRunsTheLastJob) {
  bool lastRan = false;
  CallWorker worker;
  worker.post([] { return embedding::EncodableValue(true); },
              [](const embedding::EncodableValue&) {});
  worker.shutdown([&] { lastRan = true; }, CallWorker::Clock::now() + 30s);
  EXPECT_TRUE(lastRan);
}

}  // namespace
