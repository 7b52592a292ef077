#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace corvelo::database {

// The store's own thread: jobs run one after the other, in the order they were posted, so
// no statement of one operation ever interleaves with another's.
class StoreWorker {
 public:
  StoreWorker();
  // Runs the jobs still queued, then ends the thread.
  ~StoreWorker();
  StoreWorker(const StoreWorker&) = delete;
  StoreWorker& operator=(const StoreWorker&) = delete;

  void post(std::function<void()> job);

 private:
  void run();

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> jobs_;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace corvelo::database
