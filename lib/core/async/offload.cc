#include "lib/core/async/offload.h"

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "lib/core/async/exit_status.h"
#include "lib/core/async/main_loop_post.h"
#include "lib/core/async/pending_work.h"
#include "lib/core/log.h"

namespace corvelo::detail {
namespace {

struct Job {
  std::function<void()> work;
  std::function<void()> done;
  PendingWork pending;
};

// A small pool that grows while every worker is busy, so that one long job does not hold up
// the others. At exit the jobs still queued run, but the exit waits for them (and for those
// running) only kExitGrace: a job stuck then (a file system that stopped answering) ends the
// process there and then rather than holding it. Files the jobs write by renaming a finished
// temporary file over the old one are then either the old or the new file, whole.
class WorkerPool {
 public:
  static constexpr size_t kMaxThreads = 16;
  static constexpr auto kExitGrace = std::chrono::milliseconds(500);

  ~WorkerPool() {
    {
      std::unique_lock lock(mutex_);
      stopping_ = true;
      wake_.notify_all();
      if (!allEnded_.wait_for(lock, kExitGrace, [this] { return live_ == 0; })) {
        logLine("An offload job still runs at exit: ending without waiting for it");
        exit_status::endNow(EXIT_SUCCESS);
      }
    }
    for (auto& thread : threads_) thread.join();
  }

  void submit(std::unique_ptr<Job> job) {
    std::lock_guard lock(mutex_);
    if (!recordsExitStatus_) {
      exit_status::recordFromNowOn();  // the pool is made by now: an exit tells it its status
      recordsExitStatus_ = true;
    }
    queue_.push_back(std::move(job));
    if (idle_ < queue_.size() && threads_.size() < kMaxThreads) {
      ++live_;
      threads_.emplace_back([this] { loop(); });
    }
    wake_.notify_one();
  }

 private:
  void loop() {
    std::unique_lock lock(mutex_);
    for (;;) {
      ++idle_;
      wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
      --idle_;
      if (queue_.empty()) {  // stopping
        --live_;
        allEnded_.notify_all();
        return;
      }
      std::unique_ptr<Job> job = std::move(queue_.front());
      queue_.pop_front();
      lock.unlock();
      job->work();
      finishOnMainLoop(std::move(job));
      lock.lock();
    }
  }

  static void finishOnMainLoop(std::unique_ptr<Job> job) {
    std::shared_ptr<Job> finished(std::move(job));
    postToMainLoop([finished] {
      finished->pending.release();
      finished->done();
    });
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable allEnded_;
  std::deque<std::unique_ptr<Job>> queue_;
  std::vector<std::thread> threads_;
  size_t idle_ = 0;
  size_t live_ = 0;  // threads that have not left their loop
  bool stopping_ = false;
  bool recordsExitStatus_ = false;
};

WorkerPool& pool() {
  static WorkerPool instance;
  return instance;
}

}  // namespace

void runOnWorker(std::function<void()> job, std::function<void()> done) {
  pool().submit(std::unique_ptr<Job>(new Job{std::move(job), std::move(done), PendingWork()}));
}

}  // namespace corvelo::detail
