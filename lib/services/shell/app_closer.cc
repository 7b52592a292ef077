#include "lib/services/shell/app_closer.h"

#include "lib/core/log.h"
#include "lib/services/database_service.h"
#include "lib/services/proxy_service.h"
#include "lib/services/shell/app_lifecycle.h"
#include "lib/core/async/time_limit.h"
#include "lib/utils/settings_store.h"

namespace corvelo {
namespace {

Task<void> hideWindow(WindowFacility& window) {
  try {
    co_await window.hide();
  } catch (const std::exception& e) {
    logLine(std::string("Hiding the window at exit failed: ") + e.what());
  }
}

Task<void> stopProxyAtExit(ProxyService& proxy) {
  try {
    co_await proxy.stopProxyForExit();
  } catch (const std::exception& e) {
    logLine(std::string("Stopping the proxy at exit failed: ") + e.what());
  }
}

}  // namespace

AppCloser::AppCloser(WindowFacility& window, ProxyService& proxy, Duration limit,
                     StoreCloser closeStore)
    : window_(window), proxy_(proxy), limit_(limit), closeStore_(std::move(closeStore)) {
  if (!closeStore_) closeStore_ = [] { return DatabaseService::instance().close(); };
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
  // The window goes at once; nothing below is waited for in front of the user.
  Task<void> hidden = hideWindow(window_);
  auto work = cleanUp();
  if (!co_await waitAtMost(std::move(work), limit_))
    logLine("Closing without waiting longer for the proxy to stop");
  // Last: by now everything the pages and the answers handed over is in the store's queue.
  Task<void> storeClosed = closeStore_();
  if (!co_await waitAtMost(std::move(storeClosed), kStoreLimit))
    logLine("Closing without waiting longer for the store");
  // A hide the host never answered must not keep the window: it goes on by itself.
  co_await waitAtMost(std::move(hidden), Duration(0));
  co_await window_.destroy();
}

Task<void> AppCloser::cleanUp() {
  // Both start at once: the pages' writes never wait behind a slow proxy stop. The stop is
  // asked for first, so the host stops the core before the detach's desktop reset.
  Task<void> stopped = stopProxyAtExit(proxy_);
  Task<void> detached = AppLifecycle::report(AppLifecycleState::detached);
  co_await stopped;
  co_await detached;
  try {
    auto store = co_await SettingsStore::shared();
    co_await store->flush();
  } catch (const std::exception& e) {
    logLine(std::string("Writing the settings at exit failed: ") + e.what());
  }
}

}  // namespace corvelo
