#pragma once
// Waits for a task, but no longer than a limit: answers true when the task finished in time
// (its exception, if any, is dropped), false when the limit came first. The task runs on by
// itself in that case.

#include "lib/core/async/scheduler.h"
#include "lib/core/async/task.h"

namespace corvelo {

Task<bool> waitAtMost(Task<void> task, Duration limit);

}  // namespace corvelo
