#pragma once

// The app logic's async runtime in one include.
#include "lib/core/async/cancel_token.h"
#include "lib/core/async/lifetime.h"
#include "lib/core/async/offload.h"
#include "lib/core/async/pending_work.h"
#include "lib/core/async/scheduler.h"
#include "lib/core/async/task.h"
#include "lib/core/async/timer.h"
