#pragma once
// Waits for a task or an event, but no longer than a limit: answers true when the task
// finished (its exception, if any, is dropped) or the event was set in time, false when the
// limit came first. A task runs on by itself in that case.

#include "lib/core/async/async_event.h"
#include "lib/core/async/scheduler.h"
#include "lib/core/async/task.h"

namespace corvelo {

Task<bool> waitAtMost(Task<void> task, Duration limit);
// The event must outlive the wait's limit; a wait given up stays parked on it until set.
Task<bool> waitAtMost(AsyncEvent& event, Duration limit);

}  // namespace corvelo
