/*
 * Drives the home page's state without widgets. homePageServices wires the page to the
 * process-wide singletons. initState starts one coroutine chain that reads the display flags, sets
 * up or tears down the tray, waits for the view to be mapped and the background sync to
 * initialize, then places the window and asks for a rebuild. Each coroutine takes a token from
 * lifetime_ and checks it after its awaits, so once dispose ends the lifetime those coroutines
 * touch nothing of the page. Window and tray events reach the page through sigc connections that
 * are held until dispose.
 */
#include "lib/screens/home/home_page.h"

#include "lib/core/async/timer.h"
#include "lib/core/log.h"
#include "lib/services/background_service.h"
#include "lib/services/event_logging_service.h"
#include "lib/services/shell/system_tray_event_bus.h"
#include "lib/services/shell/system_tray_service.h"
#include "lib/services/shell/window_facility.h"
#include "lib/utils/app_setting.h"

namespace corvelo {

HomePageServices homePageServices() {
  HomePageServices services;
  // The tray is taken as it stands at this call; when it is null, reloadSystray and onWindowEvent
  // skip the tray. The window is left null here, so placement and minimise handling need a caller
  // that sets it.
  services.tray = SystemTrayService::instance();
  services.startBackground = [] { BackgroundService::instance().start(); };
  services.stopBackground = [] { BackgroundService::instance().stop(); };
  services.backgroundInitialized = [] { return BackgroundService::instance().initialized(); };
  services.logEvent = [](const std::string& name, std::optional<nlohmann::json> parameters) {
    EventLoggingService::instance().logEvent(name, std::move(parameters));
  };
  return services;
}

HomePage::HomePage(HomePageServices services) : services_(std::move(services)) {}

HomePage::~HomePage() {
  dispose();
}

void HomePage::initState() {
  // A second call is a no-op, and dispose does nothing unless this has run first.
  if (started_) return;
  started_ = true;
  spawn(initializeApp());
  services_.startBackground();
  if (services_.window)
    windowEvents_ = services_.window->signalEvent().connect([this](const std::string& e) { onWindowEvent(e); });
  trayEvents_ = SystemTrayEventBus::signalChanged().connect([this](int value) { onTrayEvent(value); });
}

void HomePage::dispose() {
  // The guard lets the destructor call dispose again after an explicit dispose without stopping
  // the background sync twice.
  if (disposed_ || !started_) return;
  disposed_ = true;
  // The lifetime ends first so the pending coroutines and scheduled tray callbacks see a dead
  // token and return instead of using the page.
  lifetime_.end();
  windowEvents_.disconnect();
  trayEvents_.disconnect();
  services_.stopBackground();
}

std::vector<SidebarEntry> HomePage::sidebarEntries() const {
  std::vector<SidebarEntry> entries = {{0, "home.network_acceleration", "network_acceleration"},
                                       {1, "home.parlora", "ai_chat"}};
  if (showMediaServer_) entries.push_back({2, "home.lumo_share", "media_server"});
  if (showMarkdownEditor_) entries.push_back({3, "home.markdown_editor", "markdown_editor"});
  if (showTextStorage_) entries.push_back({4, "home.text_storage", "text_storage"});
  if (showCalculator_) entries.push_back({5, "home.calculator", "calculator"});
  // The shredder's entry (page 7) is pushed before currency (page 6), so its button sits higher;
  // the page field, not the position, picks the body.
  if (showFileShredder_) entries.push_back({7, "home.file_crusher", "file_crusher"});
  if (showCurrencyConversion_) entries.push_back({6, "home.currency_conversion", "currency_conversion"});
  return entries;
}

void HomePage::clickToSwitchPage(int index) {
  if (index != selectedIndex_) {
    selectedIndex_ = index;
    rebuild_.emit();
  }
  // Logged even when the index was already selected and nothing was rebuilt.
  services_.logEvent("switchPage", nlohmann::json{{"i", index}});
}

void HomePage::clickSettings() {
  showSettings_.emit();
  services_.logEvent("showSetting", std::nullopt);
}

Task<void> HomePage::initializeApp() {
  auto alive = lifetime_.token();
  // All six flags are read before any is stored, so a rebuild never sees a half-updated set; the
  // second argument applies when a setting is unset.
  const bool mediaServer = co_await AppSetting::getUserBoolConfig("show_lumeno_server", true);
  const bool markdownEditor = co_await AppSetting::getUserBoolConfig("show_markdown_editor", false);
  const bool textStorage = co_await AppSetting::getUserBoolConfig("show_text_storage", true);
  const bool currency = co_await AppSetting::getUserBoolConfig("show_currency_conversion", false);
  const bool calculator = co_await AppSetting::getUserBoolConfig("show_privacy_calculator", false);
  const bool shredder = co_await AppSetting::getUserBoolConfig("show_file_crusher", true);
  if (!alive) co_return;
  showMediaServer_ = mediaServer;
  showMarkdownEditor_ = markdownEditor;
  showTextStorage_ = textStorage;
  showCurrencyConversion_ = currency;
  showCalculator_ = calculator;
  showFileShredder_ = shredder;
  try {
    co_await reloadSystray();
  } catch (const std::exception& e) {
    // The window stays where it is; the flags show at the next rebuild.
    logLine(std::string("The tray could not be set up: ") + e.what());
    co_return;
  }
  if (!alive) co_return;
  try {
    // Placement failures are swallowed so the rebuild that shows the flags still follows.
    co_await waitAndPlaceWindow();
  } catch (...) {
  }
  if (!alive) co_return;
  rebuild_.emit();
}

Task<void> HomePage::waitAndPlaceWindow() {
  auto alive = lifetime_.token();
  while (alive && !mounted_) co_await sleep(kMountedPoll);
  const SteadyTime giveUp = steadyNow() + kModelListWait;
  while (alive && !services_.backgroundInitialized() && steadyNow() < giveUp)
    co_await sleep(kModelListPoll);
  // Spawned rather than awaited, so the rebuild in initializeApp does not wait for the maximise or
  // centre request.
  if (alive && mounted_) spawn(checkStartMaxWindow());
}

Task<void> HomePage::checkStartMaxWindow() {
  const bool maximise = co_await AppSetting::getUserBoolConfig("start_max_window", false);
  if (!services_.window) co_return;
  if (maximise)
    co_await services_.window->maximize();
  else
    co_await services_.window->center();
}

Task<void> HomePage::reloadSystray() {
  auto alive = lifetime_.token();
  const bool hide = co_await AppSetting::getUserBoolConfig("hide_on_tray", true);
  if (!alive) co_return;
  hideOnTray_ = hide;
  if (!services_.tray) co_return;
  // With hiding on, the tray is set up; with it off, the tray is torn down only if it was set up,
  // and teardown errors are ignored.
  if (hide) {
    co_await services_.tray->initialize();
  } else if (services_.tray->initialized()) {
    try {
      co_await services_.tray->destroy();
    } catch (...) {
    }
  }
}

void HomePage::onWindowEvent(const std::string& event) {
  if (event == "minimize" && hideOnTray_ && services_.tray) spawn(services_.tray->minimize());
}

void HomePage::onTrayEvent(int value) {
  // After the next frame, as the toolkit would run it: never inside the sender's call.
  auto alive = lifetime_.token();
  // The token is captured so a callback that runs after dispose returns; event kinds other than
  // reload and AI chat are ignored.
  currentScheduler().schedule(Duration(0), [this, alive, value] {
    if (!alive) return;
    switch (SystemTrayEventBus::typeOf(value)) {
      case SystemTrayEventBus::kReloadTray: spawn(reloadSystray()); break;
      case SystemTrayEventBus::kShowAiChat: clickToSwitchPage(1); break;
      default: break;
    }
  });
}

}  // namespace corvelo
