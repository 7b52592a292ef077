#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <stdexcept>

#include "lib/core/async/scheduler.h"
#include "lib/core/async/task.h"
#include "lib/core/async/virtual_scheduler.h"

// Test helpers: drive the GLib default main context and the current scheduler from a test's
// thread, the way the application's main loop would.

namespace corvelo {

// Thrown when the loop gives up: the task still waits after realLimit of real time.
class LoopTimeout : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Runs the main loop until finished() is true. Ready GLib sources (idle callbacks of the
// embedding, finished offloads, socket watches) run first; then timers due now. When nothing
// is runnable and no real work (PendingWork) is outstanding, a VirtualScheduler's clock jumps
// to its next due timer; otherwise the loop waits on the GLib context for real I/O. Waits on
// I/O (PendingWork::Kind::Io) that show no progress for 1 s of real time stop holding the
// clock back; worker jobs hold it until they end. Throws LoopTimeout after realLimit, which
// grows with the machine's load per core: a guard against a hang, never a measure of speed.
void runLoopUntil(const std::function<bool()>& finished,
                  Duration realLimit = std::chrono::seconds(30));

// Runs the main loop until task finishes; answers its result or rethrows its exception.
template <typename T>
T runUntilDone(Task<T> task, Duration realLimit = std::chrono::seconds(30)) {
  runLoopUntil([&task] { return task.done(); }, realLimit);
  return task.result();
}

// Runs what is runnable now (ready GLib sources, timers due now) without moving time.
void runPending();

// A test's virtual clock: installs a VirtualScheduler as the current scheduler for its
// lifetime. Make it before the objects under test, so that it outlives their timers.
class VirtualTime {
 public:
  VirtualTime();
  explicit VirtualTime(WallTime wallStart);
  ~VirtualTime();
  VirtualTime(const VirtualTime&) = delete;
  VirtualTime& operator=(const VirtualTime&) = delete;

  VirtualScheduler& scheduler() { return scheduler_; }
  // Moves time forward by d, running ready sources and every timer due on the way, in order.
  // Does not wait for real work; use runUntilDone / runLoopUntil for that.
  void advance(Duration d);
  Duration elapsed() const { return scheduler_.elapsed(); }

 private:
  VirtualScheduler scheduler_;
  std::unique_ptr<ScopedScheduler> scope_;
};

}  // namespace corvelo
