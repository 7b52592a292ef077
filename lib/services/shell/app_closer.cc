#include "lib/services/shell/app_closer.h"

#include "lib/core/log.h"
#include "lib/services/proxy_service.h"
#include "lib/services/shell/app_lifecycle.h"
#include "lib/services/shell/bounded_wait.h"
#include "lib/utils/settings_store.h"

namespace corvelo {

AppCloser::AppCloser(WindowFacility& window, ProxyService& proxy, Duration limit)
    : window_(window), proxy_(proxy), limit_(limit) {
  events_ = window_.signalEvent().connect([this](const std::string& event) {
    if (event == "close") spawn(close());
  });
}

AppCloser::~AppCloser() {
  events_.disconnect();
}

Task<void> AppCloser::start() {
  co_await window_.setPreventClose(true);
}

Task<void> AppCloser::close() {
  if (closing_) co_return;
  closing_ = true;
  auto work = cleanUp();
  if (!co_await waitAtMost(std::move(work), limit_))
    logLine("Closing without waiting longer for the proxy to stop");
  co_await window_.destroy();
}

Task<void> AppCloser::cleanUp() {
  try {
    co_await proxy_.stopProxy();
  } catch (const std::exception& e) {
    logLine(std::string("Stopping the proxy at exit failed: ") + e.what());
  }
  co_await AppLifecycle::report(AppLifecycleState::detached);
  try {
    auto store = co_await SettingsStore::shared();
    co_await store->flush();
  } catch (const std::exception& e) {
    logLine(std::string("Writing the settings at exit failed: ") + e.what());
  }
}

}  // namespace corvelo
