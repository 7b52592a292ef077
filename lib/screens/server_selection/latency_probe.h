#pragma once

#include <memory>
#include <optional>
#include <string>

#include "lib/core/async/cancel_token.h"
#include "lib/core/async/scheduler.h"
#include "lib/core/async/task.h"

namespace corvelo {

// Times one TCP connection to a server.
class LatencyProbe {
 public:
  virtual ~LatencyProbe() = default;
  // Connects to host:port (name lookup included) and closes the connection again; answers
  // the time the connection took on the scheduler's clock, or none when it was refused, the
  // name did not resolve, `limit` passed first, or `cancel` was cancelled.
  virtual Task<std::optional<Duration>> measure(std::string host, int port, Duration limit,
                                                CancelToken cancel) = 0;
};

// Asynchronous connects through GIO on the main loop, each with its own cancellable.
std::shared_ptr<LatencyProbe> gioLatencyProbe();

}  // namespace corvelo
