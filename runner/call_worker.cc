#include "runner/call_worker.h"

#include <glib.h>

#include <iostream>

CallWorker::CallWorker() : thread([this] { run(); }) {}

CallWorker::~CallWorker() {
  shutdown();
}

void CallWorker::post(Work work, Deliver deliver) {
  std::lock_guard lock(mutex);
  if (stopping) return;  // the answer is dropped with the call, on this thread
  jobs.push_back(Job{std::move(work), std::make_shared<Deliver>(std::move(deliver))});
  wake.notify_one();
}

void CallWorker::run() {
  for (;;) {
    Job job;
    {
      std::unique_lock lock(mutex);
      wake.wait(lock, [this] { return stopping || !jobs.empty(); });
      if (stopping) break;
      job = std::move(jobs.front());
      jobs.pop_front();
    }
    embedding::EncodableValue answer;
    try {
      answer = job.work();
    } catch (const std::exception& error) {
      // Handlers answer their own failures; this only keeps the worker alive.
      std::cerr << "Channel call failed: " << error.what() << std::endl;
      answer = false;
    }
    hand(outbox, std::move(job.deliver), std::move(answer));
  }
  std::function<void()> last;
  {
    std::lock_guard lock(mutex);
    last.swap(lastJob);
  }
  if (!last) return;
  try {
    last();
  } catch (const std::exception& error) {
    std::cerr << "Channel shutdown failed: " << error.what() << std::endl;
  }
}

void CallWorker::hand(const std::shared_ptr<Outbox>& outbox, std::shared_ptr<Deliver> deliver,
                      embedding::EncodableValue answer) {
  std::lock_guard lock(outbox->mutex);
  outbox->ready.emplace_back(std::move(deliver), std::move(answer));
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
  if (!open) return;
  for (auto& [deliver, answer] : ready) (*deliver)(answer);
}

void CallWorker::shutdown(std::function<void()> last) {
  {
    std::lock_guard lock(mutex);
    if (stopping && !thread.joinable()) return;
    if (!stopping) lastJob = std::move(last);
    stopping = true;
    wake.notify_all();
  }
  if (thread.joinable()) thread.join();
  std::deque<Job> dropped;
  {
    std::lock_guard lock(mutex);
    dropped.swap(jobs);
  }
  std::deque<std::pair<std::shared_ptr<Deliver>, embedding::EncodableValue>> undelivered;
  {
    std::lock_guard lock(outbox->mutex);
    outbox->open = false;
    undelivered.swap(outbox->ready);
  }
}
