#include "lib/core/async/scheduler.h"

#include "lib/core/async/glib_scheduler.h"

namespace corvelo {
namespace {

Scheduler*& installed() {
  static Scheduler* scheduler = nullptr;
  return scheduler;
}

}  // namespace

Scheduler& currentScheduler() {
  if (Scheduler* scheduler = installed()) return *scheduler;
  // Never destroyed: timers may still be cancelled from static destructors at exit.
  static auto* glib = new GlibScheduler();
  return *glib;
}

ScopedScheduler::ScopedScheduler(Scheduler& scheduler) : previous_(installed()) {
  installed() = &scheduler;
}

ScopedScheduler::~ScopedScheduler() {
  installed() = previous_;
}

int64_t wallNowMillis() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(wallNow().time_since_epoch())
      .count();
}

}  // namespace corvelo
