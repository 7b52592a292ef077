#pragma once

#include <functional>
#include <string>

#include "embedding/encodable_value.h"
#include "lib/core/async/task.h"

namespace corvelo {

// What the toolbox's tools ask of the rest of the app: whether the local proxy runs, the
// host's DNS servers and the usage log. Tests hand the tools their own.
struct ToolboxServices {
  std::function<bool()> proxyRunning;
  std::function<Task<embedding::EncodableMap>()> dnsList;
  std::function<void(const std::string& event)> logEvent;

  // ProxyService and EventLoggingService.
  static ToolboxServices production();
};

}  // namespace corvelo
