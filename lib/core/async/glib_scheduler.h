#pragma once

#include <map>

#include "lib/core/async/scheduler.h"

typedef struct _GSource GSource;

namespace corvelo {

// Timers as GLib timeout sources on the default main context.
class GlibScheduler : public Scheduler {
 public:
  GlibScheduler() = default;
  ~GlibScheduler() override;

  TimerId schedule(Duration delay, std::function<void()> fn) override;
  void cancel(TimerId id) override;
  SteadyTime now() const override;
  WallTime wallNow() const override;

 private:
  struct Pending;
  static int fire(void* data);

  TimerId nextId_ = 1;
  std::map<TimerId, GSource*> sources_;
};

}  // namespace corvelo
