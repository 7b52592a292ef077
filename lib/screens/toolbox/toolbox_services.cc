/*
 * Builds the production ToolboxServices by binding each member to a lambda that reaches the
 * ProxyService or EventLoggingService singleton each time it is called.
 */
#include "lib/screens/toolbox/toolbox_services.h"

#include "lib/services/event_logging_service.h"
#include "lib/services/proxy_service.h"

namespace corvelo {

ToolboxServices ToolboxServices::production() {
  return ToolboxServices{
      [] { return ProxyService::instance().isRunning(); },
      [] { return ProxyService::instance().getDNSList(); },
      [](const std::string& event) { EventLoggingService::instance().logEvent(event); }};
}

}  // namespace corvelo
