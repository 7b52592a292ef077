#include "lib/core/async/offload.h"

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "lib/core/async/main_loop_post.h"
#include "lib/core/async/pending_work.h"

namespace corvelo::detail {
namespace {

struct Job {
  std::function<void()> work;
  std::function<void()> done;
  PendingWork pending;
};

// A small pool that grows while every worker is busy, so that one long job does not hold up
// the others. Joined at exit.
class WorkerPool {
 public:
  static constexpr size_t kMaxThreads = 16;

  ~WorkerPool() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    wake_.notify_all();
    for (auto& thread : threads_) thread.join();
  }

  void submit(std::unique_ptr<Job> job) {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(job));
    if (idle_ < queue_.size() && threads_.size() < kMaxThreads) {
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
      if (queue_.empty()) return;  // stopping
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
  std::deque<std::unique_ptr<Job>> queue_;
  std::vector<std::thread> threads_;
  size_t idle_ = 0;
  bool stopping_ = false;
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
