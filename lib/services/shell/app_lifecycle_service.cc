#include "lib/services/shell/app_lifecycle_service.h"

#include "lib/services/proxy_service.h"

namespace corvelo {

Task<void> AppLifecycleService::didChangeAppLifecycleState(AppLifecycleState state) {
  if (state == AppLifecycleState::detached) co_await handleAppExit();
}

Task<void> AppLifecycleService::handleAppExit() {
  try {
    co_await proxy_.checkResetProxyConfig();
  } catch (...) {
    // The reset is best effort at the end of the app; the host resets at its exit too.
  }
}

}  // namespace corvelo
