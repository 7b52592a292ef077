#pragma once
// The app's start, in its fixed order: translations loaded, the four services registered
// (TranslationController, ThemeController, AppLifecycleService, UpdateService), the window
// titled and sized, the root view shown; after the first frame the account service connected,
// the device or the signed-in user recorded, and the "start" event logged.

#include <gtkmm.h>

#include <functional>
#include <memory>

#include "embedding/binary_messenger.h"
#include "lib/core/async/task.h"
#include "lib/services/shell/tray_facility.h"
#include "lib/services/shell/url_opener.h"
#include "lib/services/shell/window_facility.h"

namespace corvelo {

struct AppStartContext {
  Gtk::Container* view = nullptr;  // the host's view the app draws into
  std::unique_ptr<WindowFacility> window;
  std::unique_ptr<TrayFacility> tray;
  std::unique_ptr<UrlOpener> urlOpener;
  std::string trayIconPath;
  // After the first frame; the account start by default (tests give their own).
  std::function<Task<void>()> afterFirstFrame;
};

// The context on the host's channels.
AppStartContext hostStartContext(Gtk::Container& view, embedding::BinaryMessenger& messenger);

// Runs the start; returns when the root view is shown. The context's facilities live on for
// the rest of the process.
Task<void> startApp(AppStartContext context);

// The post-frame part on its own: the account service, the device record, "start".
Task<void> initializeAccounts();

}  // namespace corvelo
