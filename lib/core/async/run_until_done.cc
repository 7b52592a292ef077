#include "lib/core/async/run_until_done.h"

#include <glib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>

#include <string>

#include "lib/core/async/pending_work.h"

namespace corvelo {
namespace {

// Dispatches ready GLib sources, bounded so that an idle source that re-adds itself for ever
// cannot hang the caller.
bool drainGlib(const std::function<bool()>& finished) {
  GMainContext* context = g_main_context_default();
  bool any = false;
  for (int i = 0; i < 100000 && g_main_context_iteration(context, FALSE); ++i) {
    any = true;
    if (finished && finished()) break;
  }
  return any;
}

VirtualScheduler* virtualScheduler() {
  return dynamic_cast<VirtualScheduler*>(&currentScheduler());
}

// Blocks on the GLib context until a source is ready, waking after a short while anyway to
// look again at the deadline and the virtual timers.
void waitForRealWork() {
  GMainContext* context = g_main_context_default();
  GSource* guard = g_timeout_source_new(20);
  g_source_set_callback(
      guard, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr, nullptr);
  g_source_attach(guard, context);
  g_main_context_iteration(context, TRUE);
  g_source_destroy(guard);
  g_source_unref(guard);
}

constexpr auto kStuckAfter = std::chrono::milliseconds(1000);

// How many times longer than on an idle machine a wait may take now: the load per core, at
// least 1 and at most 10. A test's limit guards against a hang, not a slow machine.
double loadFactor() {
  double load = 0;
  if (::getloadavg(&load, 1) != 1) return 1;
  const long cores = ::sysconf(_SC_NPROCESSORS_ONLN);
  return std::clamp(load / static_cast<double>(cores > 0 ? cores : 1), 1.0, 10.0);
}

}  // namespace

void runLoopUntil(const std::function<bool()>& finished, Duration realLimit) {
  using Clock = std::chrono::steady_clock;
  realLimit = std::chrono::duration_cast<Duration>(realLimit * loadFactor());
  const auto deadline = Clock::now() + realLimit;
  uint64_t lastProgress = PendingWork::progress();
  auto lastProgressAt = Clock::now();
  while (!finished()) {
    drainGlib(finished);
    if (finished()) return;
    VirtualScheduler* scheduler = virtualScheduler();
    if (scheduler && scheduler->runDue() > 0) continue;
    if (std::chrono::steady_clock::now() > deadline) {
      throw LoopTimeout("runUntilDone: still waiting after " + std::to_string(realLimit.count()) +
                        " ms of real time");
    }
    if (PendingWork::progress() != lastProgress) {
      lastProgress = PendingWork::progress();
      lastProgressAt = Clock::now();
    }
    // Waits on the outside that have not moved for a while (a stalled server, say) no longer
    // hold the virtual clock, so that a virtual time limit on them can expire.
    const bool stuck = Clock::now() - lastProgressAt > kStuckAfter;
    const bool free = PendingWork::count() == 0 || (PendingWork::jobCount() == 0 && stuck);
    if (scheduler && scheduler->hasTimers() && free) {
      scheduler->jumpTo(*scheduler->nextDue());
      continue;
    }
    waitForRealWork();
  }
}

void runPending() {
  for (int round = 0; round < 1000; ++round) {
    bool any = drainGlib(nullptr);
    if (VirtualScheduler* scheduler = virtualScheduler()) any = scheduler->runDue() > 0 || any;
    if (!any) return;
  }
}

VirtualTime::VirtualTime() : scope_(std::make_unique<ScopedScheduler>(scheduler_)) {}

VirtualTime::VirtualTime(WallTime wallStart)
    : scheduler_(wallStart), scope_(std::make_unique<ScopedScheduler>(scheduler_)) {}

VirtualTime::~VirtualTime() {
  scope_.reset();
}

void VirtualTime::advance(Duration d) {
  const SteadyTime target = scheduler_.now() + d;
  for (int step = 0; step < 1000000; ++step) {
    runPending();
    auto due = scheduler_.nextDue();
    if (!due || *due > target) break;
    scheduler_.jumpTo(*due);
  }
  scheduler_.jumpTo(target);
  runPending();
}

}  // namespace corvelo
