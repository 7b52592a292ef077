#include "lib/services/database/store_worker.h"

#include <openssl/crypto.h>

#include <cstdlib>

#include "lib/core/async/exit_status.h"
#include "lib/core/log.h"

namespace corvelo::database {
StoreWorker::StoreWorker() {
  // Options of its own: a call without any returns before OpenSSL registers its exit handler.
  OPENSSL_init_crypto(OPENSSL_INIT_ADD_ALL_CIPHERS | OPENSSL_INIT_ADD_ALL_DIGESTS, nullptr);
  ++liveThreads_;
  thread_ = std::thread([this] { run(); });
}

StoreWorker::~StoreWorker() {
  {
    // At the process's end (after finishAtExit, or a static destroyed by the exit) a thread just
    // leaving its loop is waited for; a job that still runs is not: the process ends there.
    std::unique_lock lock(mutex_);
    if (atExit_ || exit_status::exiting()) {
      stopping_ = true;
      wake_.notify_one();
      const auto bound = atExit_ ? kAfterFinishLimit : kStaticEndLimit;
      if (!threadEnded_.wait_for(lock, bound, [this] { return ended_; })) {
        logLine("A store job still runs at exit: ending without waiting for it");
        exit_status::endNow(EXIT_SUCCESS);
      }
    }
  }
  stop();
}

void StoreWorker::finishAtExit() {
  exit_status::recordFromNowOn();  // should the end come here, it keeps the exit's status
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    atExit_ = true;
  }
  wake_.notify_one();
}

void StoreWorker::stop() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_one();
  std::call_once(joined_, [this] { thread_.join(); });
}

bool StoreWorker::stopped() const {
  std::lock_guard lock(mutex_);
  return stopping_;
}

bool StoreWorker::post(std::function<void()> job) {
  return enqueue({std::move(job), false});
}

bool StoreWorker::postIdleFollowUp(std::function<void()> job) {
  return enqueue({std::move(job), true});
}

bool StoreWorker::enqueue(Queued queued) {
  // From the first job on (the owner has been made by then, also a static one), an exit is
  // known to the destructor, which then does not wait for a job without end.
  std::call_once(exitRecorded_, [] { exit_status::recordFromNowOn(); });
  {
    std::lock_guard lock(mutex_);
    if (stopping_) return false;
    jobs_.push_back(std::move(queued));
  }
  wake_.notify_one();
  return true;
}

void StoreWorker::postWhenIdle(std::function<void()> job, std::chrono::milliseconds quiet) {
  {
    std::lock_guard lock(mutex_);
    if (stopping_) return;
    idleJob_ = std::move(job);
    idleQuiet_ = quiet;
  }
  wake_.notify_one();
}

bool StoreWorker::hasWaitingJobs() const {
  std::lock_guard lock(mutex_);
  return !jobs_.empty();
}

void StoreWorker::run() {
  struct Ended {
    ~Ended() { --liveThreads_; }
  } ended;
  for (;;) {
    std::function<void()> job;
    bool idleWork = false;
    {
      std::unique_lock lock(mutex_);
      for (;;) {
        if (!jobs_.empty()) {
          job = std::move(jobs_.front().job);
          idleWork = jobs_.front().idleWork;
          jobs_.pop_front();
          break;
        }
        if (stopping_) {
          ended_ = true;
          threadEnded_.notify_all();
          return;
        }
        if (!idleJob_) {
          wake_.wait(lock);
          continue;
        }
        const auto due = lastBusy_ + idleQuiet_;
        if (std::chrono::steady_clock::now() >= due) {
          job = std::move(idleJob_);
          idleJob_ = nullptr;
          idleWork = true;
          break;
        }
        wake_.wait_until(lock, due);
      }
    }
    job();
    if (!idleWork) {
      std::lock_guard lock(mutex_);
      lastBusy_ = std::chrono::steady_clock::now();
    }
  }
}

}  // namespace corvelo::database
