#pragma once
// The home page's behaviour: which pages the sidebar offers, the page shown, the tray that
// follows `hide_on_tray`, the window's placement once the AI model list is present, hiding to
// the tray on minimise, and the tray's events. No widgets: the view shows its state.

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>
#include <sigc++/sigc++.h>

#include "lib/core/async/lifetime.h"
#include "lib/core/async/scheduler.h"
#include "lib/core/async/task.h"

namespace corvelo {

class SystemTrayService;
class WindowFacility;

// What the page needs of the services; production wiring in homePageServices().
struct HomePageServices {
  WindowFacility* window = nullptr;
  SystemTrayService* tray = nullptr;  // null: no tray on this desktop
  std::function<void()> startBackground;
  std::function<void()> stopBackground;
  std::function<bool()> backgroundInitialized;  // the AI model list is present
  std::function<void(const std::string& name, std::optional<nlohmann::json> parameters)> logEvent;
};

HomePageServices homePageServices();

struct SidebarEntry {
  int page;                 // the body's index
  const char* tooltipKey;
  const char* name;         // widget name suffix: "home.sidebar.<name>"
};

class HomePage {
 public:
  static constexpr Duration kMountedPoll = std::chrono::milliseconds(100);
  static constexpr Duration kModelListPoll = std::chrono::seconds(1);
  // Offline at a first start the list may not come for long: the window is placed anyway.
  static constexpr Duration kModelListWait = std::chrono::seconds(10);

  explicit HomePage(HomePageServices services);
  ~HomePage();
  HomePage(const HomePage&) = delete;
  HomePage& operator=(const HomePage&) = delete;

  // The start: the settings read, the tray set up, the window placed; the background sync
  // started; the window's and the tray's events followed. Call once.
  void initState();
  // Stops the background sync and every listener; nothing of the page runs after it.
  void dispose();
  void setMounted(bool mounted) { mounted_ = mounted; }

  // The sidebar's page buttons, top to bottom, for the flags read.
  std::vector<SidebarEntry> sidebarEntries() const;
  int selectedIndex() const { return selectedIndex_; }

  void clickToSwitchPage(int index);
  void clickSettings();
  Task<void> reloadSystray();

  bool hideOnTray() const { return hideOnTray_; }
  // Emitted when the view must show the state again (flags read, another page selected).
  sigc::signal<void()>& signalRebuild() { return rebuild_; }
  // Emitted when the settings dialog is to open.
  sigc::signal<void()>& signalShowSettings() { return showSettings_; }

 private:
  Task<void> initializeApp();
  Task<void> waitAndPlaceWindow();
  Task<void> checkStartMaxWindow();
  void onWindowEvent(const std::string& event);
  void onTrayEvent(int value);

  HomePageServices services_;
  Lifetime lifetime_;
  int selectedIndex_ = 0;
  bool showMediaServer_ = true;
  bool showMarkdownEditor_ = false;
  bool showTextStorage_ = true;
  bool showCurrencyConversion_ = false;
  bool showCalculator_ = false;
  bool showFileShredder_ = false;
  bool hideOnTray_ = false;
  bool mounted_ = false;
  bool started_ = false;
  bool disposed_ = false;
  sigc::connection windowEvents_;
  sigc::connection trayEvents_;
  sigc::signal<void()> rebuild_;
  sigc::signal<void()> showSettings_;
};

}  // namespace corvelo
