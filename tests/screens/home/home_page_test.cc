/*
 * Tests HomePage against fake services. The fixture counts background starts and stops, records
 * each logged event as its name followed by its dumped JSON, and lets a test decide whether the
 * model list is present. Tests write bool settings and wait for them to finish, advance virtual
 * time with run(), and read the sidebar as a list of page indices. They check the sidebar's order
 * for each set of flags, when the window is placed, logging versus rebuilds, tray events handled
 * on the loop, and hiding to the tray on minimise.
 */
#include "lib/screens/home/home_page.h"

#include "lib/core/async/timer.h"

#include "lib/services/shell/system_tray_service.h"
#include "lib/utils/app_setting.h"
#include "services/shell/shell_test_base.h"

using namespace std::chrono_literals;

namespace corvelo {
namespace {

class HomePageTest : public testing::ShellTestBase {
 protected:
  HomePageTest()
      : trayService(tray, window, ProxyService::instance(), "/icons/tray.png", []() -> Task<void> { co_return; }) {}

  HomePageServices services() {
    HomePageServices s;
    s.window = &window;
    s.tray = &trayService;
    s.startBackground = [this] { ++backgroundStarts; };
    s.stopBackground = [this] { ++backgroundStops; };
    // Window placement waits on this, so a test holds it back by setting modelListPresent to
    // false.
    s.backgroundInitialized = [this] { return modelListPresent; };
    s.logEvent = [this](const std::string& name, std::optional<nlohmann::json> parameters) {
      // With parameters {"i":4}, "switchPage" is recorded as switchPage{"i":4}; without parameters
      // only the name is kept.
      events.push_back(name + (parameters ? parameters->dump() : ""));
    };
    return s;
  }
  // Blocks until the write has finished, so a page built afterwards reads the new value.
  void set(const char* key, bool value) { runUntilDone(AppSetting::setUserBoolConfig(key, value)); }
  static std::vector<int> pages(const HomePage& page) {
    std::vector<int> list;
    // Keeps the entries' order, which the sidebar test compares exactly.
    for (const auto& entry : page.sidebarEntries()) list.push_back(entry.page);
    return list;
  }
  // Runs the loop for d of virtual time, letting the settings' file work finish on the way.
  void run(Duration d) { runUntilDone(pause(d)); }
  static Task<void> pause(Duration d) { co_await corvelo::sleep(d); }

  SystemTrayService trayService;
  int backgroundStarts = 0;
  int backgroundStops = 0;
  bool modelListPresent = true;
  std::vector<std::string> events;
};

TEST_F(HomePageTest, TheSidebarFollowsTheFlagsInItsOwnOrder) {
  struct Case {
    std::map<std::string, bool> flags;
    std::vector<int> pages;
  } cases[] = {
      {{}, {0, 1, 2, 4, 7}},
      {{{"show_markdown_editor", true}, {"show_currency_conversion", true}, {"show_privacy_calculator", true}},
       {0, 1, 2, 3, 4, 5, 7, 6}},
      {{{"show_lumeno_server", false}, {"show_text_storage", false}, {"show_file_crusher", false}}, {0, 1}},
  };
  for (const auto& c : cases) {
    // Flags are written before the page exists, so its settings read sees them.
    for (const auto& [key, value] : c.flags) set(key.c_str(), value);
    HomePage page(services());
    EXPECT_EQ(pages(page), (std::vector<int>{0, 1, 2, 4}));  // before the settings are read
    page.setMounted(true);
    page.initState();
    // The window is placed only after the settings are read and the page is mounted, so this wait
    // means the sidebar is final.
    runLoopUntil([&] { return !window.calls.empty(); });
    EXPECT_EQ(pages(page), c.pages);
    // Writes each flag's opposite value so the next case does not inherit this case's flags.
    for (const auto& [key, value] : c.flags) set(key.c_str(), !value);
  }
}

TEST_F(HomePageTest, TheWindowIsPlacedOnceMountedAndTheModelListIsPresent) {
  modelListPresent = false;
  set("start_max_window", true);
  HomePage page(services());
  page.initState();
  run(350ms);
  page.setMounted(true);  // seen at the next 100 ms look
  run(5s);
  EXPECT_TRUE(window.calls.empty());  // no model list yet: neither maximised nor centred
  modelListPresent = true;
  run(1s);
  EXPECT_EQ(window.calls, std::vector<std::string>{"maximize"});
  EXPECT_TRUE(trayService.initialized());  // hide_on_tray defaults to on
  EXPECT_EQ(backgroundStarts, 1);
}

// Offline at a first start the model list does not come: the window is placed all the same.
TEST_F(HomePageTest, WithoutTheModelListTheWindowIsPlacedAfterAWhile) {
  modelListPresent = false;
  HomePage page(services());
  page.initState();
  page.setMounted(true);
  // This stops one second short of the wait. The next 2 s cross it, and the window is centred
  // instead of maximised.
  run(HomePage::kModelListWait - 1s);
  EXPECT_TRUE(window.calls.empty());
  run(2s);
  EXPECT_EQ(window.calls, std::vector<std::string>{"center"});
}

TEST_F(HomePageTest, SwitchingLogsEveryClickButRebuildsOnlyOnAChange) {
  HomePage page(services());
  int rebuilds = 0;
  page.signalRebuild().connect([&] { ++rebuilds; });
  page.clickToSwitchPage(4);
  page.clickToSwitchPage(4);
  page.clickSettings();
  EXPECT_EQ(page.selectedIndex(), 4);
  // Only the first click changes the index from its start, so the repeat and the settings click
  // add no rebuild.
  EXPECT_EQ(rebuilds, 1);
  EXPECT_EQ(events, (std::vector<std::string>{"switchPage{\"i\":4}", "switchPage{\"i\":4}", "showSetting"}));
}

TEST_F(HomePageTest, TrayEventsActAfterTheNextFrameAndStopWithTheDisposedPage) {
  auto page = std::make_unique<HomePage>(services());
  page->setMounted(true);
  page->initState();
  run(10ms);
  ASSERT_TRUE(trayService.initialized());

  set("hide_on_tray", false);
  SystemTrayEventBus::notifyEvent(SystemTrayEventBus::kReloadTray);
  run(10ms);
  EXPECT_FALSE(trayService.initialized());
  window.event("minimize");  // hide on tray is off: the window only minimises
  run(10ms);
  EXPECT_EQ(std::count(window.calls.begin(), window.calls.end(), "hide"), 0);

  SystemTrayEventBus::notifyEvent(SystemTrayEventBus::kShowAiChat);
  EXPECT_EQ(page->selectedIndex(), 0);  // not inside the sender's call
  run(10ms);
  EXPECT_EQ(page->selectedIndex(), 1);

  // A recreated page (after an account deletion) replaces the old listener and sync.
  page.reset();
  auto again = std::make_unique<HomePage>(services());
  again->initState();
  run(10ms);
  events.clear();
  SystemTrayEventBus::notifyEvent(SystemTrayEventBus::kShowAiChat);
  run(10ms);
  EXPECT_EQ(events, std::vector<std::string>{"switchPage{\"i\":1}"});  // one listener only
  again.reset();
  // Each of the two pages started the background work once at initState and stopped it once when
  // it was destroyed.
  EXPECT_EQ(backgroundStarts, 2);
  EXPECT_EQ(backgroundStops, 2);
}

TEST_F(HomePageTest, MinimisingHidesToTheTray) {
  HomePage page(services());
  page.initState();
  run(10ms);
  window.event("minimize");
  run(10ms);
  // hide_on_tray is on by default, so minimising hides the window exactly once.
  EXPECT_EQ(std::count(window.calls.begin(), window.calls.end(), "hide"), 1);
}

}  // namespace
}  // namespace corvelo
