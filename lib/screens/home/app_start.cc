#include "lib/screens/home/app_start.h"

#include "lib/controllers/gtk_theme_applier.h"
#include "lib/controllers/theme_controller.h"
#include "lib/controllers/translation_controller.h"
#include "lib/core/http/network_start.h"
#include "lib/dialogs/update/update_presenter.h"
#include "lib/screens/home/home_page_view.h"
#include "lib/screens/home/home_root.h"
#include "lib/screens/home/start_notices_view.h"
#include "lib/screens/settings/settings_dialog.h"
#include "lib/services/auth_service.h"
#include "lib/services/database_service.h"
#include "lib/services/device_service.h"
#include "lib/services/event_logging_service.h"
#include "lib/services/exit_losses.h"
#include "lib/services/proxy_service.h"
#include "lib/services/shell/app_closer.h"
#include "lib/services/shell/app_lifecycle_service.h"
#include "lib/services/shell/service_registry.h"
#include "lib/services/shell/system_tray_service.h"
#include "lib/services/shell/update_service.h"
#include "lib/ui/confirm_dialog.h"
#include "lib/ui/main_window.h"
#include "lib/ui/style_sheet.h"
#include "lib/utils/app_setting.h"
#include "lib/utils/app_translations.h"
#include "lib/utils/asset_bundle.h"

namespace corvelo {
namespace {

// What the start leaves behind for the rest of the process.
struct Shell {
  std::unique_ptr<WindowFacility> window;
  std::unique_ptr<TrayFacility> tray;
  std::unique_ptr<AppCloser> closer;
};

Shell& shell() {
  static Shell instance;
  return instance;
}

// Runs fn once, after the first frame of widget has been drawn.
void afterFirstDraw(Gtk::Widget& widget, std::function<void()> fn) {
  auto connection = std::make_shared<sigc::connection>();
  *connection = widget.signal_draw().connect(
      [connection, fn = std::move(fn)](const Cairo::RefPtr<Cairo::Context>&) {
        connection->disconnect();
        Glib::signal_idle().connect_once(fn);
        return false;
      },
      true);
}

Task<void> endApp() {
  if (AppCloser* closer = shell().closer.get()) co_await closer->close();
}

// What the end could neither save nor keep aside: the user tries again or lets it go.
Task<bool> askAboutLosses(std::string losses) {
  ui::ConfirmRequest request{.title = tr("exit_losses.prompt_title"),
                             .message = trParams("exit_losses.prompt_message", {{"losses", losses}}),
                             .confirmText = tr("exit_losses.try_again"),
                             .cancelText = tr("exit_losses.close_and_lose")};
  co_return co_await ui::confirm(std::move(request));
}

HomePageServices productionHomeServices() {
  HomePageServices services = homePageServices();
  services.window = shell().window.get();
  return services;
}

}  // namespace

AppStartContext hostStartContext(Gtk::Container& view, embedding::BinaryMessenger& messenger) {
  AppStartContext context;
  context.view = &view;
  context.window = makeChannelWindowFacility(messenger);
  context.tray = makeChannelTrayFacility(messenger);
  context.urlOpener = makeChannelUrlOpener(messenger);
  context.trayIconPath = (AssetBundle::root() / "assets/icons/Icon-mac-tray.png").string();
  // No transfer reaches curl before the first frame with content: its set-up and OpenSSL's, and
  // the first connections, would hold that frame back.
  network_start::hold(std::chrono::seconds(5));
  context.afterFirstFrame = [] {
    network_start::release();
    return initializeAccounts();
  };
  return context;
}

Task<void> startApp(AppStartContext context) {
  auto translations = std::make_shared<TranslationController>();
  // The locale files are read on a worker while this thread parses the style sheet.
  Task<void> translationsLoaded = translations->initTranslations();
  ServiceRegistry::put(std::make_shared<ThemeController>(std::make_shared<GtkThemeApplier>(ui::styleSheet())));
  co_await translationsLoaded;
  AppTranslations::attach(translations);
  ServiceRegistry::put(translations);
  // What the last end could not save anywhere is told once the window is up.
  spawn(ExitLosses::tellRecordedAtStart());
  // What the last end kept aside goes back into the notebooks before any page reads them.
  spawn(DatabaseService::instance().initialize());

  ServiceRegistry::put(std::make_shared<AppLifecycleService>(ProxyService::instance()));
  // Its exit goes through the closer: the proxy stopped and the desktop reset before the end.
  ServiceRegistry::put(std::make_shared<UpdateService>(makeDialogUpdatePresenter(endApp)));

  Shell& s = shell();
  s.window = std::move(context.window);
  s.tray = std::move(context.tray);
  UrlOpener::install(std::move(context.urlOpener));
  s.closer = std::make_unique<AppCloser>(*s.window, ProxyService::instance(),
                                         AppCloser::kCloseLimit, AppCloser::StoreCloser{},
                                         askAboutLosses);
  auto closer = s.closer.get();
  SystemTrayService::install(std::make_unique<SystemTrayService>(
      *s.tray, *s.window, ProxyService::instance(), context.trayIconPath, [closer] { return closer->close(); }));
  ProxyService::instance().setTrayMenuRebuilder([] {
    if (auto* tray = SystemTrayService::instance()) spawn(tray->buildMenu());
  });

  co_await s.window->setTitle("Corvelo & Parlora");
  co_await s.window->setMinimumSize(988, 788);
  co_await s.closer->start();
  if (co_await AppSetting::getUserBoolConfig("start_max_window", false)) co_await s.window->maximize();

  HomePageView::setSettingsOpener(showSettingsDialog);
  auto* root = Gtk::make_managed<HomeRoot>(productionHomeServices);
  context.view->add(*root);
  if (auto* toplevel = dynamic_cast<Gtk::Window*>(root->get_toplevel())) ui::setMainWindow(toplevel);
  if (context.afterFirstFrame) afterFirstDraw(*root, [after = context.afterFirstFrame] { spawn(after()); });
  afterFirstDraw(*root, showStartNoticesOnScreen);
  root->show_all();
}

Task<void> initializeAccounts() {
  auto& auth = AuthService::instance();
  co_await auth.initialize();
  if (auto user = auth.currentUser()) {
    EventLoggingService::instance().setUserId(user->id);
  } else {
    DeviceService device(auth.client());
    co_await device.recordDeviceAccess();
  }
  EventLoggingService::instance().logEvent("start");
}

}  // namespace corvelo
