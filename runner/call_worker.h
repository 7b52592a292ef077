#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "embedding/encodable_value.h"

// Runs the channel's handlers one at a time, in the order the calls came, on a thread of its
// own, so that their waits (the start check, stopping a child, the desktop tools) never hold
// the GTK main loop. Each answer is handed back to the GLib main loop in the same order.
class CallWorker {
 public:
  // Runs on the worker thread and makes the answer.
  using Work = std::function<embedding::EncodableValue()>;
  // Runs on the main loop with the answer. It is also destroyed there (or by shutdown()), never
  // on the worker, so it may own what must stay on the main thread.
  using Deliver = std::function<void(const embedding::EncodableValue&)>;

  CallWorker();
  ~CallWorker();
  CallWorker(const CallWorker&) = delete;
  CallWorker& operator=(const CallWorker&) = delete;

  using Clock = std::chrono::steady_clock;

  void post(Work work, Deliver deliver);
  // Takes no more work, lets the running job end, drops the jobs not yet started, runs `last`
  // (when given) on the worker and joins the thread. Answers not yet delivered are dropped too.
  // A worker still busy at `deadline` is left to end by itself (it then runs nothing more, not
  // even `last`), so that no job that hangs holds the exit. Called from the main thread.
  void shutdown(std::function<void()> last = {},
                Clock::time_point deadline = Clock::time_point::max());

 private:
  struct Job {
    Work work;
    std::shared_ptr<Deliver> deliver;
  };
  // What the thread works on; it outlives this object when the thread was left running.
  struct State {
    std::mutex mutex;
    std::condition_variable wake;
    std::condition_variable ended;
    std::deque<Job> jobs;
    bool stopping = false;
    bool finished = false;
    std::function<void()> lastJob;
  };
  // What the worker and the main loop's idle callback share; outlives the worker when an idle
  // callback is still due.
  struct Outbox {
    std::mutex mutex;
    bool open = true;
    bool scheduled = false;
    std::deque<std::pair<std::shared_ptr<Deliver>, embedding::EncodableValue>> ready;
  };

  static void run(const std::shared_ptr<State>& state, const std::shared_ptr<Outbox>& outbox);
  static void hand(const std::shared_ptr<Outbox>& outbox, std::shared_ptr<Deliver> deliver,
                   embedding::EncodableValue answer);
  static void drain(const std::shared_ptr<Outbox>& outbox);

  std::shared_ptr<State> state = std::make_shared<State>();
  std::shared_ptr<Outbox> outbox = std::make_shared<Outbox>();
  std::thread thread;
};
