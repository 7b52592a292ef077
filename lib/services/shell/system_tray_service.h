#pragma once
// The app's icon in the desktop's tray with its menu (show the window, start or stop the
// acceleration, open the AI chat, exit), and the hiding and showing of the main window for
// the home page. One instance for the process, installed at start-up.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <sigc++/sigc++.h>

#include "lib/core/async/task.h"
#include "lib/services/shell/tray_facility.h"
#include "lib/services/shell/window_facility.h"

namespace corvelo {

class ProxyService;

class SystemTrayService {
 public:
  // exitApp ends the app the way closing the window does (the proxy stopped first).
  SystemTrayService(TrayFacility& tray, WindowFacility& window, ProxyService& proxy, std::string iconPath,
                    std::function<Task<void>()> exitApp);
  ~SystemTrayService();

  static void install(std::unique_ptr<SystemTrayService> service);
  // Null before start-up installed one.
  static SystemTrayService* instance();

  // Sets up the icon and its menu; nothing when already set up. Only a set-up that worked
  // marks the tray as initialised, so a failed one is tried again next time.
  Task<void> initialize();
  // Rebuilds the menu from the proxy's state; nothing unless set up.
  Task<void> buildMenu();
  Task<void> show();
  Task<void> minimize();
  // Removes the icon and shows the window.
  Task<void> destroy();

  Task<void> exitApp();
  Task<void> showParlora();

  bool initialized() const { return initialized_; }
  // The menu as last set, for the tests.
  std::vector<TrayMenuItem> menuItems() const;

 private:
  Task<void> toggleProxy();
  Task<void> startProxy();
  // A stop from the menu; tells when the desktop still points at the stopped proxy.
  Task<void> stopProxy();
  // The window may be hidden: only a notification reaches the user.
  Task<void> notify(std::string title, std::string body);
  void onMenuItem(const std::string& key);

  TrayFacility& tray_;
  WindowFacility& window_;
  ProxyService& proxy_;
  std::string iconPath_;
  std::function<Task<void>()> exitApp_;
  bool initialized_ = false;
  bool settingUp_ = false;
  sigc::connection clicks_;
  sigc::connection foundKept_;
};

}  // namespace corvelo
