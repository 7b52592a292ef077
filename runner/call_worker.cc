/*
 * Runs posted calls one at a time on a worker thread and returns answers through a GLib idle
 * callback. post queues jobs under State's mutex; run hands each answer to the Outbox, which
 * schedules at most one drain on the main loop. shutdown stops intake, waits up to the deadline,
 * then closes the Outbox.
 */
#include "runner/call_worker.h"

#include <glib.h>

#include <iostream>

// The lambda copies both shared pointers so a detached thread keeps them alive; they are declared
// before thread, so they are set when it starts.
CallWorker::CallWorker() : thread([state = state, outbox = outbox] { run(state, outbox); }) {}

CallWorker::~CallWorker() {
  shutdown();
}

void CallWorker::post(Work work, Deliver deliver) {
  std::lock_guard lock(state->mutex);
  if (state->stopping) return;  // the answer is dropped with the call, on this thread
  state->jobs.push_back(Job{std::move(work), std::make_shared<Deliver>(std::move(deliver))});
  state->wake.notify_one();
}

void CallWorker::run(const std::shared_ptr<State>& state, const std::shared_ptr<Outbox>& outbox) {
  for (;;) {
    Job job;
    {
      std::unique_lock lock(state->mutex);
      state->wake.wait(lock, [&] { return state->stopping || !state->jobs.empty(); });
      // Once stopping is set, no queued job starts, even when some are waiting.
      if (state->stopping) break;
      job = std::move(state->jobs.front());
      state->jobs.pop_front();
    }
    embedding::EncodableValue answer;
    try {
      answer = job.work();
    } catch (const std::exception& error) {
      // Handlers answer their own failures; this only keeps the worker alive.
      std::cerr << "Channel call failed: " << error.what() << std::endl;
      // A throwing job is still answered, with false, so its Deliver runs.
      answer = false;
    }
    hand(outbox, std::move(job.deliver), std::move(answer));
  }
  std::function<void()> last;
  {
    std::lock_guard lock(state->mutex);
    last.swap(state->lastJob);
  }
  if (last) {
    try {
      last();
    } catch (const std::exception& error) {
      std::cerr << "Channel shutdown failed: " << error.what() << std::endl;
    }
  }
  std::lock_guard lock(state->mutex);
  state->finished = true;
  state->ended.notify_all();
}

void CallWorker::hand(const std::shared_ptr<Outbox>& outbox, std::shared_ptr<Deliver> deliver,
                      embedding::EncodableValue answer) {
  std::lock_guard lock(outbox->mutex);
  outbox->ready.emplace_back(std::move(deliver), std::move(answer));
  // While a drain is pending, this answer joins the queue it will take; a closed outbox schedules
  // nothing new.
  if (outbox->scheduled || !outbox->open) return;
  outbox->scheduled = true;
  // One idle callback at a time drains every ready answer in order.
  auto* held = new std::shared_ptr<Outbox>(outbox);
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        drain(*static_cast<std::shared_ptr<Outbox>*>(data));
        return G_SOURCE_REMOVE;
      },
      held, [](gpointer data) { delete static_cast<std::shared_ptr<Outbox>*>(data); });
}

void CallWorker::drain(const std::shared_ptr<Outbox>& outbox) {
  std::deque<std::pair<std::shared_ptr<Deliver>, embedding::EncodableValue>> ready;
  bool open;
  {
    std::lock_guard lock(outbox->mutex);
    ready.swap(outbox->ready);
    outbox->scheduled = false;
    open = outbox->open;
  }
  // When closed, nothing is delivered; the swapped answers are destroyed here, on the main loop.
  if (!open) return;
  for (auto& [deliver, answer] : ready) (*deliver)(answer);
}

void CallWorker::shutdown(std::function<void()> last, Clock::time_point deadline) {
  bool ended = true;
  std::deque<Job> dropped;
  {
    std::unique_lock lock(state->mutex);
    if (!thread.joinable()) return;
    if (!state->stopping) state->lastJob = std::move(last);
    state->stopping = true;
    state->wake.notify_all();
    const auto finished = [&] { return state->finished; };
    if (deadline == Clock::time_point::max())
      state->ended.wait(lock, finished);
    else
      ended = state->ended.wait_until(lock, deadline, finished);
    // A job left running takes nothing more up, not even the last one.
    if (!ended) state->lastJob = nullptr;
    // Unstarted jobs are moved out and destroyed after the lock is released, on the calling
    // thread.
    dropped.swap(state->jobs);
  }
  if (ended) {
    thread.join();
  } else {
    std::cerr << "A channel call did not end in time; the exit goes on without it" << std::endl;
    thread.detach();
  }
  std::deque<std::pair<std::shared_ptr<Deliver>, embedding::EncodableValue>> undelivered;
  {
    std::lock_guard lock(outbox->mutex);
    outbox->open = false;
    // Queued answers are dropped here, on the calling thread, so no Deliver is destroyed on the
    // worker.
    undelivered.swap(outbox->ready);
  }
}
