#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace corvelo::database {

// The store's own thread: jobs run one after the other, in the order they were posted, so
// no statement of one operation ever interleaves with another's.
//
// Jobs use OpenSSL (new ids come from its random source). OpenSSL tears itself down from an
// exit handler it registers when it is first used; were that first use a job's, a worker
// owned by a static would still run after OpenSSL had gone at process exit. So the worker
// initialises OpenSSL before its thread starts: an owner made afterwards is destroyed, and
// its thread joined, before OpenSSL's own exit handler runs.
class StoreWorker {
 public:
  StoreWorker();
  // Runs the jobs still queued, then ends the thread. At the process's end it waits for that
  // within a bound only (see finishAtExit).
  ~StoreWorker();
  StoreWorker(const StoreWorker&) = delete;
  StoreWorker& operator=(const StoreWorker&) = delete;

  // False once the worker has been stopped: the job is not taken and never runs.
  bool post(std::function<void()> job);
  // Work nobody waits for: runs once no job has run or waited for `quiet`, in place of the one
  // posted before it, if any. Dropped when the worker stops.
  void postWhenIdle(std::function<void()> job, std::chrono::milliseconds quiet);
  // A job that idle work left behind (to finish what it started elsewhere): runs in order with
  // the others, but like idle work it does not count for the quiet that idle work waits for.
  bool postIdleFollowUp(std::function<void()> job);
  // A job has been posted and waits for the one that runs now (for idle work to give way).
  bool hasWaitingJobs() const;
  // Runs the jobs still queued, ends the thread and waits for it (once; later calls return at
  // once). Not from a job of this worker.
  void stop();
  bool stopped() const;

  // The process's end: later jobs are refused and the thread ends once the queued ones have
  // run, without waiting for it here. Whoever waits for that end does so within a bound; should
  // a job still run when the worker is destroyed (at exit, after that wait gave up), the
  // process ends there and then instead of waiting for the job: the store's data cannot be
  // torn down under a running job, and SQLite's journal keeps the file whole.
  void finishAtExit();
  // How long the destructor at exit waits for the thread: after finishAtExit, whose caller
  // has waited already, only for a thread leaving its loop; else for the queued jobs too.
  static constexpr std::chrono::milliseconds kAfterFinishLimit{100};
  static constexpr std::chrono::milliseconds kStaticEndLimit{1000};

  // Worker threads of the process that have not ended yet.
  static int liveThreads() { return liveThreads_.load(); }

 private:
  struct Queued {
    std::function<void()> job;
    bool idleWork = false;
  };
  bool enqueue(Queued queued);
  void run();

  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable threadEnded_;
  std::deque<Queued> jobs_;
  std::function<void()> idleJob_;
  std::chrono::milliseconds idleQuiet_{0};
  std::chrono::steady_clock::time_point lastBusy_ = std::chrono::steady_clock::now();
  bool stopping_ = false;
  bool atExit_ = false;
  bool ended_ = false;
  std::thread thread_;
  std::once_flag joined_;
  std::once_flag exitRecorded_;
  static inline std::atomic<int> liveThreads_{0};
};

}  // namespace corvelo::database
