#include "lib/services/database/store_worker.h"

#include <openssl/crypto.h>

namespace corvelo::database {
StoreWorker::StoreWorker() {
  // Options of its own: a call without any returns before OpenSSL registers its exit handler.
  OPENSSL_init_crypto(OPENSSL_INIT_ADD_ALL_CIPHERS | OPENSSL_INIT_ADD_ALL_DIGESTS, nullptr);
  ++liveThreads_;
  thread_ = std::thread([this] { run(); });
}

StoreWorker::~StoreWorker() {
  stop();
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
  {
    std::lock_guard lock(mutex_);
    if (stopping_) return false;
    jobs_.push_back(std::move(job));
  }
  wake_.notify_one();
  return true;
}

void StoreWorker::run() {
  struct Ended {
    ~Ended() { --liveThreads_; }
  } ended;
  for (;;) {
    std::function<void()> job;
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
      if (jobs_.empty()) return;
      job = std::move(jobs_.front());
      jobs_.pop_front();
    }
    job();
  }
}

}  // namespace corvelo::database
