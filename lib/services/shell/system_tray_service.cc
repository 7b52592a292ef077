/*
 * Drives the desktop tray for the process: one installed service turns menu clicks reported by the
 * TrayFacility into window, proxy and exit actions, each started as a detached task. initialize()
 * must succeed before buildMenu() has any effect, and both build the menu from the proxy's running
 * state at that moment, so the toggle entry reads stop or start. Proxy starts and stops report
 * their outcome through desktop notifications rather than the window, and a notification that
 * fails to show is only printed.
 */
#include "lib/services/shell/system_tray_service.h"

#include "lib/core/log.h"
#include "lib/services/proxy_failure_text.h"
#include "lib/services/event_logging_service.h"
#include "lib/services/proxy_service.h"
#include "lib/services/shell/notification_service.h"
#include "lib/services/shell/system_tray_event_bus.h"
#include "lib/utils/app_translations.h"

namespace corvelo {
namespace {

// A function-local static, created on first use; install() replaces and destroys any service
// already held.
std::unique_ptr<SystemTrayService>& holder() {
  static std::unique_ptr<SystemTrayService> service;
  return service;
}

constexpr const char* kShowKey = "show";
constexpr const char* kToggleProxyKey = "toggle_proxy";
constexpr const char* kParloraKey = "parlora";
constexpr const char* kExitKey = "exit";

TrayMenuItem separator() {
  return TrayMenuItem{.key = "", .label = "", .separator = true};
}

}  // namespace

SystemTrayService::SystemTrayService(TrayFacility& tray, WindowFacility& window, ProxyService& proxy,
                                     std::string iconPath, std::function<Task<void>()> exitApp)
    : tray_(tray), window_(window), proxy_(proxy), iconPath_(std::move(iconPath)), exitApp_(std::move(exitApp)) {
  // Both connections capture this; the destructor disconnects them so that no click or
  // kept-desktop report reaches a destroyed service.
  clicks_ = tray_.signalMenuItemClick().connect([this](const std::string& key) { onMenuItem(key); });
  // A put-back refused at the last exit and still refused: told as a refused stop is.
  foundKept_ = proxy_.desktopFoundKept().connect([this](const DesktopKept& kept) {
    spawn(notify(tr("proxystatus.desktop_kept_title"), keptDesktopText(kept)));
  });
}

SystemTrayService::~SystemTrayService() {
  clicks_.disconnect();
  foundKept_.disconnect();
}

void SystemTrayService::install(std::unique_ptr<SystemTrayService> service) {
  holder() = std::move(service);
}

SystemTrayService* SystemTrayService::instance() {
  return holder().get();
}

Task<void> SystemTrayService::initialize() {
  // settingUp_ turns away a second call that arrives while the first is still suspended at setIcon
  // or setMenu, which would otherwise send both requests twice.
  if (initialized_ || settingUp_) co_return;
  settingUp_ = true;
  try {
    co_await tray_.setIcon(iconPath_);
    auto items = menuItems();
    co_await tray_.setMenu(std::move(items));
    initialized_ = true;
  } catch (...) {
    // Cleared before rethrowing, or every later call would return at once and the tray could never
    // be set up.
    settingUp_ = false;
    throw;
  }
  settingUp_ = false;
}

std::vector<TrayMenuItem> SystemTrayService::menuItems() const {
  // Read at each build: with the proxy running, the entry under key toggle_proxy carries the stop
  // label, otherwise the start label; its key stays the same either way.
  const char* toggleKey = proxy_.isRunning() ? "system_tray.stop_proxy" : "system_tray.start_proxy";
  return {
      TrayMenuItem{.key = kShowKey, .label = tr("system_tray.show"), .separator = false},
      separator(),
      TrayMenuItem{.key = kToggleProxyKey, .label = tr(toggleKey), .separator = false},
      separator(),
      TrayMenuItem{.key = kParloraKey, .label = tr("system_tray.parlora"), .separator = false},
      separator(),
      TrayMenuItem{.key = kExitKey, .label = tr("system_tray.exit"), .separator = false},
  };
}

Task<void> SystemTrayService::buildMenu() {
  if (!initialized_) co_return;
  auto items = menuItems();
  co_await tray_.setMenu(std::move(items));
}

Task<void> SystemTrayService::show() {
  co_await window_.show();
  co_await window_.focus();
}

Task<void> SystemTrayService::minimize() {
  co_await window_.hide();
}

Task<void> SystemTrayService::destroy() {
  // Cleared first so that a buildMenu() from here on sends no menu to a removed icon, and
  // initialize() may set the tray up again.
  initialized_ = false;
  // The window is shown before the icon goes: once the icon is removed, its menu can no longer
  // bring the window back.
  co_await window_.show();
  co_await tray_.destroy();
}

Task<void> SystemTrayService::exitApp() {
  co_await exitApp_();
}

Task<void> SystemTrayService::showParlora() {
  co_await show();
  SystemTrayEventBus::notifyEvent(SystemTrayEventBus::kShowAiChat);
  EventLoggingService::instance().logEvent("showParlora");
}

Task<void> SystemTrayService::toggleProxy() {
  // Decided from the proxy's state at the moment of the click, not from the label the menu showed.
  if (proxy_.isRunning())
    co_await stopProxy();
  else
    co_await startProxy();
  EventLoggingService::instance().logEvent("trayToggle");
}

Task<void> SystemTrayService::stopProxy() {
  co_await proxy_.stopProxy();
  if (auto kept = proxy_.desktopKept())
    co_await notify(tr("proxystatus.desktop_kept_title"), keptDesktopText(*kept));
}

Task<void> SystemTrayService::notify(std::string title, std::string body) {
  try {
    // Only std::exception is caught here; anything else thrown passes on to the awaiting task.
    co_await NotificationService::instance().showNotification(std::move(title), std::move(body));
  } catch (const std::exception& e) {
    printLine(std::string("Failed to show a notification: ") + e.what());
  }
}

Task<void> SystemTrayService::startProxy() {
  auto record = co_await proxy_.getCurrentServerConfig();
  // Without a current server record nothing is started and nothing is told.
  if (record.empty()) co_return;
  auto map = ProxyService::recordToMap(record);
  embedding::EncodableMap answer = co_await proxy_.startProxy(std::move(map));
  // The window may be hidden: only a notification reaches the user.
  std::string failure = failedStartText(answer);
  // An empty failure text ends the task with no notification.
  if (failure.empty()) co_return;
  co_await notify(tr("proxystatus.start_failed_title"), std::move(failure));
}

void SystemTrayService::onMenuItem(const std::string& key) {
  // Any other key, including the empty key of a separator, is ignored; each action is spawned so
  // the signal handler returns at once.
  if (key == kShowKey)
    spawn(show());
  else if (key == kToggleProxyKey)
    spawn(toggleProxy());
  else if (key == kParloraKey)
    spawn(showParlora());
  else if (key == kExitKey)
    spawn(exitApp());
}

}  // namespace corvelo
