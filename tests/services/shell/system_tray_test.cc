/*
 * Tests SystemTrayService over the fake tray, window and proxy host: set-up, a menu that follows
 * the proxy's state, menu clicks, tear-down, and notifications after starts and stops from the
 * tray. Clicks go through the fake tray's signal, so tests wait for their effects with
 * runLoopUntil. SystemTrayEventBus is tested alone for how it packs an event type and a running
 * count into one value. RecordedNotifications swaps in a notification service whose facility
 * records every title and body for one test.
 */
#include "lib/services/shell/system_tray_service.h"

#include <cstdlib>

#include "lib/core/async/timer.h"
#include "lib/services/shell/notification_service.h"

#include "services/shell/shell_test_base.h"

namespace corvelo {
namespace {

using embedding::EncodableMap;
using embedding::EncodableValue;

class SystemTrayTest : public testing::ShellTestBase {
 protected:
  // The exit callback only counts, so a test can see the exit entry reach it without ending
  // anything.
  SystemTrayTest()
      : service(tray, window, ProxyService::instance(), "/icons/tray.png", [this]() -> Task<void> {
          ++exits;
          co_return;
        }) {}

  std::vector<std::string> labels() const {
    std::vector<std::string> texts;
    // Separators become "-", so the whole menu layout reads as one list.
    for (const auto& item : tray.menu) texts.push_back(item.separator ? "-" : item.label);
    return texts;
  }

  int exits = 0;
  SystemTrayService service;
};

TEST_F(SystemTrayTest, InitializeSetsTheIconAndTheMenuOnce) {
  runUntilDone(service.initialize());
  // A second initialize must not set the menu again, so menusSet stays at one.
  runUntilDone(service.initialize());
  EXPECT_TRUE(service.initialized());
  EXPECT_EQ(tray.icon, "/icons/tray.png");
  EXPECT_EQ(tray.menusSet, 1);
  // No locale loaded: the labels are the keys.
  EXPECT_EQ(labels(), (std::vector<std::string>{"system_tray.show", "-", "system_tray.start_proxy", "-",
                                                "system_tray.parlora", "-", "system_tray.exit"}));
}

TEST_F(SystemTrayTest, AFailedSetUpIsNotMarkedInitialisedAndIsTriedAgain) {
  tray.failIcon = true;
  EXPECT_THROW(runUntilDone(service.initialize()), std::runtime_error);
  // A set-up that threw is not marked done, so the next initialize starts over.
  EXPECT_FALSE(service.initialized());
  runUntilDone(service.buildMenu());  // not set up: nothing
  EXPECT_EQ(tray.menusSet, 0);
  tray.failIcon = false;
  runUntilDone(service.initialize());
  EXPECT_TRUE(service.initialized());
}

TEST_F(SystemTrayTest, TheToggleEntryFollowsTheProxyState) {
  runUntilDone(service.initialize());
  // An answer with success true makes ProxyService count the proxy as running, which is the state
  // the menu reads.
  host.answer("getProxyStats", EncodableValue(EncodableMap{{"success", EncodableValue(true)}}));
  runUntilDone(ProxyService::instance().getProxyStats());  // the control panel finds it running
  runUntilDone(service.buildMenu());
  // Entry 2 is the toggle, and its label follows isRunning.
  EXPECT_EQ(tray.menu[2].label, "system_tray.stop_proxy");
  tray.click("toggle_proxy");
  // The click's stop runs asynchronously; the loop runs until its answer has come in.
  runLoopUntil([&] { return !ProxyService::instance().isRunning(); });
  runUntilDone(service.buildMenu());
  EXPECT_EQ(tray.menu[2].label, "system_tray.start_proxy");
  // The toggle sent stopProxy because the proxy was running.
  EXPECT_EQ(host.methods().back(), "stopProxy");
}

TEST_F(SystemTrayTest, MenuEntriesShowTheWindowOpenTheChatAndExit) {
  runUntilDone(service.initialize());
  std::vector<int> events;
  // The lambda captures events by reference, so the connection is kept and disconnected before
  // events goes out of scope.
  sigc::connection listening = SystemTrayEventBus::signalChanged().connect([&](int value) { events.push_back(value); });
  tray.click("parlora");
  runLoopUntil([&] { return !events.empty(); });
  // Opening the chat shows and focuses the window before the event is raised.
  EXPECT_EQ(window.calls, (std::vector<std::string>{"show", "focus"}));
  EXPECT_EQ(SystemTrayEventBus::typeOf(events[0]), SystemTrayEventBus::kShowAiChat);
  tray.click("exit");
  runLoopUntil([&] { return exits == 1; });
  listening.disconnect();
}

TEST_F(SystemTrayTest, DestroyShowsTheWindowAndRemovesTheIcon) {
  runUntilDone(service.initialize());
  runUntilDone(service.minimize());
  runUntilDone(service.destroy());
  EXPECT_FALSE(service.initialized());
  EXPECT_FALSE(tray.icon);
  // minimize hides the window and destroy shows it again, so the window is not left hidden once
  // the icon is gone.
  EXPECT_EQ(window.calls, (std::vector<std::string>{"hide", "show"}));
}

TEST(SystemTrayEventBus, EveryEventChangesTheValueAndCarriesItsType) {
  SystemTrayEventBus::resetForTesting();
  std::vector<int> values;
  sigc::connection listening = SystemTrayEventBus::signalChanged().connect([&](int value) { values.push_back(value); });
  SystemTrayEventBus::notifyEvent(1);
  SystemTrayEventBus::notifyEvent(1);
  SystemTrayEventBus::notifyEvent(2);
  // Each value is the type times 1000 plus a count shared by all types: 1*1000+1, 1*1000+2, then
  // 2*1000+3.
  EXPECT_EQ(values, (std::vector<int>{1001, 1002, 2003}));
  for (int i = 0; i < 997; ++i) SystemTrayEventBus::notifyEvent(1);
  // After 3 + 997 = 1000 events the count is 1000, which wraps to 0, giving 1*1000+0.
  EXPECT_EQ(SystemTrayEventBus::eventType(), 1000);  // the count wraps inside its type
  // typeOf recovers the thousands: 1000 gives type 1.
  EXPECT_EQ(SystemTrayEventBus::typeOf(SystemTrayEventBus::eventType()), 1);
  listening.disconnect();
}

// The notifications shown while it lives, in order.
class RecordedNotifications {
 public:
  // Only title and body are kept; the id is dropped.
  struct Shown {
    std::string title, body;
  };
  RecordedNotifications() {
    // Replaces the process-wide NotificationService for this object's lifetime; the destructor
    // sets it back to nullptr.
    NotificationService::setInstanceForTesting(
        std::make_unique<NotificationService>(std::make_unique<Recorder>(shown)));
  }
  ~RecordedNotifications() { NotificationService::setInstanceForTesting(nullptr); }
  // Copies are deleted so that the shared instance is reset by only one destructor.
  RecordedNotifications(const RecordedNotifications&) = delete;
  RecordedNotifications& operator=(const RecordedNotifications&) = delete;

  std::vector<Shown> shown;

 private:
  class Recorder : public NotificationFacility {
   public:
    // The recorder writes into its owner's shown, so it must not outlive the owning object.
    explicit Recorder(std::vector<Shown>& shown) : shown_(shown) {}
    Task<void> initialize() override { co_return; }
    Task<void> show(int, std::string title, std::string body) override {
      shown_.push_back({std::move(title), std::move(body)});
      co_return;
    }

   private:
    std::vector<Shown>& shown_;
  };
};

// A start from the tray that fails is told by a notification: the window may be hidden.
TEST_F(SystemTrayTest, AStartThatFailsFromTheTrayIsToldByANotification) {
  RecordedNotifications notifications;
  auto& shown = notifications.shown;
  // The core's files go to a support folder of the test's own.
  const char* oldData = std::getenv("XDG_DATA_HOME");
  // The value is copied before setenv, which may invalidate the pointer getenv returned; at the
  // end it is restored, or unset if it had none.
  const std::string savedData = oldData ? oldData : "";
  setenv("XDG_DATA_HOME", (dir / "data").c_str(), 1);
  runUntilDone(service.initialize());
  // The start fails with reason portInUse, and the body comes out as the port_in_use key because
  // no locale is loaded.
  host.answer("startProxy", EncodableValue(EncodableMap{
                                {"success", false}, {"reason", "portInUse"}, {"port", int32_t{2022}}}));
  tray.click("toggle_proxy");
  // The notification comes after the click's failed start has been answered, so the loop waits for
  // it.
  runLoopUntil([&] { return !shown.empty(); });
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].title, "proxystatus.start_failed_title");
  EXPECT_EQ(shown[0].body, "proxystatus.port_in_use");
  // A start that works tells nothing.
  host.answer("startProxy", EncodableValue(EncodableMap{{"success", true}}));
  tray.click("toggle_proxy");
  runLoopUntil([&] { return ProxyService::instance().isRunning(); });
  runUntilDone(service.buildMenu());
  // The working start added nothing; the count is still one.
  EXPECT_EQ(shown.size(), 1u);
  if (oldData) {
    setenv("XDG_DATA_HOME", savedData.c_str(), 1);
  } else {
    unsetenv("XDG_DATA_HOME");
  }
}

// A stop from the tray whose put-back the desktop refused: the proxy is stopped, and a
// notification says that the desktop still points at it.
TEST_F(SystemTrayTest, AStopWhoseDesktopKeptTheProxyIsToldByANotification) {
  RecordedNotifications notifications;
  runUntilDone(service.initialize());
  // First a plain true answer, then one with desktopRestored false; only the refused round may
  // notify.
  for (bool refused : {false, true}) {
    host.answer("getProxyStats", EncodableValue(EncodableMap{{"success", EncodableValue(true)}}));
    runUntilDone(ProxyService::instance().getProxyStats());
    host.answer("stopProxy", refused ? EncodableValue(EncodableMap{{"success", true},
                                                                   {"desktopRestored", false},
                                                                   {"desktopFailure", "refused"},
                                                                   {"desktopTool", "gsettings"}})
                                     : EncodableValue(true));
    tray.click("toggle_proxy");
    runLoopUntil([&] { return !ProxyService::instance().isRunning(); });
    // The notification follows the stop's answer.
    runUntilDone([]() -> Task<void> { co_await sleep(std::chrono::milliseconds(10)); }());
  }
  // One notification in all, from the refused round.
  ASSERT_EQ(notifications.shown.size(), 1u);
  EXPECT_EQ(notifications.shown[0].title, "proxystatus.desktop_kept_title");
  EXPECT_EQ(notifications.shown[0].body, "proxystatus.desktop_kept");
}

// The desktop still names the proxy a previous run stopped (its put-back was refused at that
// exit and still is at this start's reset): a notification says so, once.
TEST_F(SystemTrayTest, APutBackStillRefusedAtTheStartIsToldByANotificationOnce) {
  RecordedNotifications notifications;
  runUntilDone(service.initialize());
  host.answer("checkResetProxyConfig", EncodableValue(EncodableMap{{"success", true},
                                                                   {"desktopRestored", false},
                                                                   {"desktopFailure", "refused"},
                                                                   {"desktopTool", "gsettings"}}));
  // Two resets get the same refusal: checkResetProxyConfig returns false both times, but the
  // notice is shown once.
  for (int reset = 0; reset < 2; ++reset) {
    EXPECT_FALSE(runUntilDone(ProxyService::instance().checkResetProxyConfig()));
    // The notification follows the answer, so a short virtual sleep lets it arrive before the next
    // round.
    runUntilDone([]() -> Task<void> { co_await sleep(std::chrono::milliseconds(10)); }());
  }
  ASSERT_EQ(notifications.shown.size(), 1u);
  EXPECT_EQ(notifications.shown[0].title, "proxystatus.desktop_kept_title");
  EXPECT_EQ(notifications.shown[0].body, "proxystatus.desktop_kept");
}

}  // namespace
}  // namespace corvelo
