// The update, alert and notice checks on virtual time, with a presenter that records what
// would be shown, a recording notification facility and URL opener.
#include "lib/services/shell/update_service.h"

#include <gtest/gtest.h>

#include "fixtures/temp_dir.h"
#include "lib/core/async/run_until_done.h"
#include "lib/core/deployment.h"
#include "lib/services/shell/notification_service.h"
#include "lib/services/shell/service_registry.h"
#include "lib/services/shell/url_opener.h"
#include "lib/utils/app_setting.h"
#include "lib/utils/app_translations.h"
#include "lib/utils/settings_store.h"

using namespace std::chrono_literals;

namespace corvelo::testing {
namespace {

// Records what the service would show: each offer with its control handler, alert addresses,
// notices with the time they came, and the times endApp was called.
class RecordingPresenter : public UpdatePresenter {
 public:
  struct Notice {
    UpdateNoticeKind kind;
    std::string title, message;
    Duration duration;
    // When the notice came, as time since the presenter was made, so the gap to the app's end can
    // be measured.
    Duration at;
  };

  void showUpdateDialog(const UpdateOffer& offer, ControlHandler onControl) override {
    offers.push_back(offer);
    controls.push_back(std::move(onControl));
  }
  void showAlert(const std::string& sourceUrl) override { alerts.push_back(sourceUrl); }
  void showNotice(UpdateNoticeKind kind, const std::string& title, const std::string& message,
                  Duration duration) override {
    notices.push_back({kind, title, message, duration, elapsed()});
  }
  Task<void> endApp() override {
    ended.push_back(elapsed());
    co_return;
  }

  // Steady time since construction; under VirtualTime this is the amount the test has advanced.
  Duration elapsed() const { return std::chrono::duration_cast<Duration>(steadyNow() - start); }

  SteadyTime start = steadyNow();
  std::vector<UpdateOffer> offers;
  std::vector<ControlHandler> controls;
  std::vector<std::string> alerts;
  std::vector<Notice> notices;
  std::vector<Duration> ended;
};

class RecordingOpener : public UrlOpener {
 public:
  // succeed is held by reference, so a test can change openerSucceeds between cases without a new
  // opener.
  explicit RecordingOpener(std::vector<std::string>& launched, bool& succeed) : launched_(launched), succeed_(succeed) {}

 protected:
  Task<bool> launch(std::string url) override {
    launched_.push_back(url);
    // Every URL that reaches launch is recorded, whether the launch then succeeds or not.
    co_return succeed_;
  }

 private:
  std::vector<std::string>& launched_;
  bool& succeed_;
};

class RecordingNotifications : public NotificationFacility {
 public:
  explicit RecordingNotifications(std::vector<std::pair<std::string, std::string>>& shown) : shown_(shown) {}
  Task<void> initialize() override { co_return; }
  Task<void> show(int, std::string title, std::string body) override {
    shown_.emplace_back(std::move(title), std::move(body));
    co_return;
  }

 private:
  std::vector<std::pair<std::string, std::string>>& shown_;
};

class UpdateServiceTest : public ::testing::Test {
 protected:
  // Each test gets its own settings file, a clean registry, the recording opener and a
  // notification service over the recording facility; the destructor undoes these in reverse
  // order.
  UpdateServiceTest() {
    SettingsStore::useFileForTesting(dir / "settings.json");
    ServiceRegistry::resetForTesting();
    UrlOpener::install(std::make_unique<RecordingOpener>(launched, openerSucceeds));
    NotificationService::setInstanceForTesting(
        std::make_unique<NotificationService>(std::make_unique<RecordingNotifications>(notified)));
  }
  ~UpdateServiceTest() override {
    UrlOpener::install(nullptr);
    NotificationService::setInstanceForTesting(nullptr);
    ServiceRegistry::resetForTesting();
    SettingsStore::useFileForTesting({});
  }

  std::unique_ptr<UpdateService> makeService(std::string running = "2.2.0") {
    UpdateService::Options options;
    // running is captured by value, so the coroutine still has it after makeService returns.
    options.runningVersion = [running]() -> Task<std::string> { co_return running; };
    return std::make_unique<UpdateService>(presenter, options);
  }
  void setString(std::string key, std::string value) {
    runUntilDone(AppSetting::setUserStringConfig(std::move(key), std::move(value)));
  }
  void setInt(std::string key, int64_t value) { runUntilDone(AppSetting::setUserIntConfig(std::move(key), value)); }
  int64_t getInt(std::string key) { return runUntilDone(AppSetting::getUserIntConfig(std::move(key), -1)); }

  VirtualTime time;
  TempDir dir;
  std::shared_ptr<RecordingPresenter> presenter = std::make_shared<RecordingPresenter>();
  std::vector<std::string> launched;
  bool openerSucceeds = true;
  std::vector<std::pair<std::string, std::string>> notified;
};

TEST(UpdateVersions, NumericPartsInOrderThenTheLongerIsNewer) {
  struct Case {
    const char* current;
    const char* other;
    bool newer;
  } cases[] = {
      {"2.2.0", "2.1.0", false},   {"2.9.3", "2.10.0", true},  {"2.2.0", "2.2.0.1", true},
      {"2.2.0", "2.2", false},     {"2.2", "2.2.0", true},     {"2.2.0", "2.2.0", false},
      {"1.5.9", "1.5.10", true},   {"10.0", "9.9.9", false},   {"2.02.0", "2.2.0", false},
      {"2.2.0", "3", true},
  };
  // Parts compare as numbers, not as text: 2.9.3 to 2.10.0 is newer since 10 > 9, and 2.02.0
  // equals 2.2.0. With equal leading parts the longer is newer even when its extra part is 0: 2.2
  // to 2.2.0 is newer, the reverse is not.
  for (const auto& c : cases)
    EXPECT_EQ(UpdateService::isNewerVersion(c.current, c.other), c.newer) << c.current << " -> " << c.other;

  // A part that is not a number fails once the comparison reaches it, not before.
  const char* bad[][2] = {{"2.2.0", "2.x.0"}, {"2.2.0", ""}, {"2..0", "2.2.0"}, {"2.2.0", "2.2.0-beta"},
                          {"2.2.0", "2. 2"}};
  // An empty string, an empty part between dots, a suffix such as -beta and a part containing a
  // space each throw std::invalid_argument.
  for (const auto& b : bad) EXPECT_THROW(UpdateService::isNewerVersion(b[0], b[1]), std::invalid_argument) << b[1];
  // 1 against 2 settles it, so the bad second parts are never read.
  EXPECT_TRUE(UpdateService::isNewerVersion("1.x", "2.x")) << "decided at the first part";
}

TEST_F(UpdateServiceTest, TheOfferFollowsTheAnnouncedVersions) {
  struct Case {
    const char* latest;  // nullptr: the default
    const char* minimum;
    // shown means an offer is expected; forced means the minimum lies above the running 2.2.0.
    bool shown;
    bool forced;
  } cases[] = {{nullptr, nullptr, false, false},
               {"2.3.0", nullptr, true, false},
               {"2.3.0", "2.2.1", true, true},
               {"2.10.0", "2.2.0", true, false},
               {"2.x", nullptr, false, false},
               {"2.3.0", "2.y", false, false}};
  setString("lastVersionDesc", "Faster starts");
  setString("homePageUrl", "https://corvelo.example/download");
  // Each case starts with lastVersion and miniVersion removed, so no value carries over from the
  // case before.
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.latest ? c.latest : "default") + " / " + (c.minimum ? c.minimum : "default"));
    runUntilDone(AppSetting::removeUserConfig("lastVersion"));
    runUntilDone(AppSetting::removeUserConfig("miniVersion"));
    if (c.latest) setString("lastVersion", c.latest);
    if (c.minimum) setString("miniVersion", c.minimum);
    presenter->offers.clear();
    // The service runs as 2.2.0: 2.3.0 is offered, a minimum of 2.2.1 forces it, a minimum of
    // 2.2.0 does not, and an unparsable latest or minimum gives no offer at all.
    auto service = makeService();
    runUntilDone(service->checkForUpdates());
    ASSERT_EQ(presenter->offers.size(), c.shown ? 1u : 0u);
    EXPECT_EQ(service->updateDialogShown(), c.shown);
    if (!c.shown) continue;
    const UpdateOffer& offer = presenter->offers[0];
    EXPECT_EQ(offer.forced, c.forced);
    EXPECT_EQ(offer.version, c.latest);
    EXPECT_EQ(offer.url, "https://corvelo.example/download");
    if (c.forced) {
      EXPECT_EQ(offer.title, tr("update_service.current_unavailable_title"));
      // A forced offer puts the stored description after the unavailable message, on its own line.
      EXPECT_EQ(offer.message, tr("update_service.current_unavailable_message") + "\nFaster starts");
    } else {
      EXPECT_EQ(offer.title, tr("update_service.update_available_title"));
      EXPECT_EQ(offer.message, "Faster starts");
    }
  }
}

TEST_F(UpdateServiceTest, ChecksRunTwoSecondsAndSixHoursAfterRegistrationAndOfferOnce) {
  setString("lastVersion", "2.3.0");
  setInt("alertID", 1);
  setString("defaultConfigBaseUrl", "https://cfg.corvelo.example");
  auto shared = std::shared_ptr<UpdateService>(makeService());
  ServiceRegistry::put(shared);
  // The first check falls due 2 s after registration, so at 1999 ms nothing has been shown.
  time.advance(1999ms);
  EXPECT_TRUE(presenter->offers.empty());
  EXPECT_TRUE(presenter->alerts.empty());
  time.advance(1ms);
  // runPending lets the check that fell due at 2000 ms finish.
  runPending();
  ASSERT_EQ(presenter->offers.size(), 1u);
  // The alert address is the configured base with /corvel/help/alert.txt appended.
  EXPECT_EQ(presenter->alerts, std::vector<std::string>{"https://cfg.corvelo.example/corvel/help/alert.txt"});

  // The optional offer closed with "later": the app goes on and is not asked again this run,
  // but a newer alert still comes at the second run.
  EXPECT_TRUE(presenter->controls[0](UpdateDialogControl::later));
  setInt("alertID", 2);
  // 21600 s is six hours; less the 2 s and 1 ms already passed, this stops 1 ms before the second
  // check.
  time.advance(21600s - 2s - 1ms);
  runPending();
  EXPECT_EQ(presenter->alerts.size(), 1u);
  time.advance(1ms);
  runPending();
  // Still one offer, because an offer already made this run is not repeated, while the new alert
  // id 2 is shown.
  EXPECT_EQ(presenter->offers.size(), 1u);
  EXPECT_EQ(presenter->alerts.size(), 2u);
  EXPECT_TRUE(presenter->ended.empty());
  time.advance(48h);
  // 48 hours on, no third alert has come, so nothing is checked after the second run.
  EXPECT_EQ(presenter->alerts.size(), 2u) << "two runs in all";
}

TEST_F(UpdateServiceTest, DialogControlsCloseOrEndTheAppAsTheOfferSays) {
  struct Case {
    bool forced;
    UpdateDialogControl control;
    bool closes;
    bool ends;
    bool opens;
  } cases[] = {
      {false, UpdateDialogControl::close, true, false, false},
      {false, UpdateDialogControl::later, true, false, false},
      {false, UpdateDialogControl::updateNow, false, true, true},
      {true, UpdateDialogControl::close, false, true, false},
      {true, UpdateDialogControl::later, false, true, false},
      {true, UpdateDialogControl::updateNow, false, true, true},
  };
  // Not forced: close and later only close the dialog, and updateNow keeps it open, opens the
  // address and ends the app. Forced: no control closes the dialog, each one ends the app, and
  // only updateNow opens the address.
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.forced) + "/" + std::to_string(static_cast<int>(c.control)));
    // A fresh presenter for each case keeps notices and end times from earlier cases out of the
    // counts.
    presenter = std::make_shared<RecordingPresenter>();
    launched.clear();
    auto service = makeService();
    UpdateOffer offer{"t", "2.3.0", "m", "https://corvelo.example/get", c.forced};
    EXPECT_EQ(service->onDialogControl(offer, c.control), c.closes);
    // 5 s is past the 2400 ms end, so any end the control schedules has happened by now.
    time.advance(5s);
    EXPECT_EQ(presenter->ended.size(), c.ends ? 1u : 0u);
    EXPECT_EQ(launched, c.opens ? std::vector<std::string>{"https://corvelo.example/get"} : std::vector<std::string>{});
    if (!c.ends) continue;
    // The closing notice for 2 s, then the end 2400 ms after the control.
    ASSERT_FALSE(presenter->notices.empty());
    EXPECT_EQ(presenter->notices[0].kind, UpdateNoticeKind::info);
    EXPECT_EQ(presenter->notices[0].title, tr("update_service.exiting"));
    EXPECT_EQ(presenter->notices[0].message, tr("update_service.app_closing"));
    EXPECT_EQ(presenter->notices[0].duration, 2s);
    // The notice is shown at the control itself, so the 2400 ms from the notice is also the time
    // from the control.
    EXPECT_EQ(presenter->ended[0] - presenter->notices[0].at, 2400ms);
  }
}

TEST_F(UpdateServiceTest, TheAppEndsOnceHoweverOftenTheControlsArePressed) {
  auto service = makeService();
  UpdateOffer offer{"t", "2.3.0", "m", "https://corvelo.example/get", true};
  service->onDialogControl(offer, UpdateDialogControl::close);
  time.advance(1s);
  service->onDialogControl(offer, UpdateDialogControl::updateNow);
  time.advance(5s);
  EXPECT_EQ(presenter->ended.size(), 1u);
  // The end stays at 2400 ms, scheduled by the first control at 0 s; the second control at 1 s
  // neither adds an end nor moves it.
  EXPECT_EQ(presenter->ended[0], 2400ms);
}

TEST_F(UpdateServiceTest, OnlyWebDownloadAddressesOpenAndFailuresAreShown) {
  struct Case {
    const char* url;
    bool opener;
    bool launches;
    bool errorShown;
  } cases[] = {{"https://corvelo.example/get", true, true, false},
               {"", true, false, false},
               {"file:///usr/bin/xterm", true, false, true},
               {"corvelo-update:run", true, false, true},
               {"https://corvelo.example/get", false, true, true}};
  // Of these cases only the https address reaches the opener. An empty address does nothing and
  // shows nothing, while file: and custom schemes are refused with the download error. An opener
  // that fails still records the launch, and the error is shown.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    presenter->notices.clear();
    launched.clear();
    // RecordingOpener reads this by reference, so it sets the launch result for this case.
    openerSucceeds = c.opener;
    auto service = makeService();
    runUntilDone(service->downloadAndInstallUpdate(c.url));
    EXPECT_EQ(launched.size(), c.launches ? 1u : 0u);
    ASSERT_EQ(presenter->notices.size(), c.errorShown ? 1u : 0u);
    if (!c.errorShown) continue;
    EXPECT_EQ(presenter->notices[0].kind, UpdateNoticeKind::error);
    EXPECT_EQ(presenter->notices[0].title, tr("update_service.download_error_title"));
    EXPECT_EQ(presenter->notices[0].message, tr("update_service.download_error_message"));
  }
}

TEST_F(UpdateServiceTest, AnAlertIsShownOncePerNewIdAcrossRestarts) {
  setInt("alertID", 3);
  setInt("currentAlertId", 2);
  setString("defaultConfigBaseUrl", "https://cfg.corvelo.example");
  // alertID 3 is above the stored currentAlertId 2, so the alert is shown and 3 is stored.
  runUntilDone(makeService()->checkAlertMessage());
  runPending();  // the stored id lands
  EXPECT_EQ(presenter->alerts.size(), 1u);
  EXPECT_EQ(getInt("currentAlertId"), 3);
  runUntilDone(makeService()->checkAlertMessage());  // the next start
  // The new service finds currentAlertId equal to alertID, so nothing more is shown.
  EXPECT_EQ(presenter->alerts.size(), 1u);
}

TEST_F(UpdateServiceTest, ANoticeNeedsANewIdAndFiveCharacters) {
  struct Case {
    int64_t id;
    const char* text;
    bool shown;
  } cases[] = {{5, "Hey!", false}, {5, "Hello", true}, {5, "Hello again", false}, {6, "通知五个字", true},
               {7, "四个字呀", false}};
  // A notice needs a noticeID not yet shown and text of at least five characters, counted as
  // characters rather than bytes. The five Chinese characters (15 UTF-8 bytes) pass, while the
  // four (12 bytes) and the four-character Hey! do not.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // This is -1, the default passed by getInt, until a notice has been stored.
    const int64_t before = getInt("currentnoticeID");
    notified.clear();
    setInt("noticeID", c.id);
    setString("lastNotice", c.text);
    runUntilDone(makeService()->checkNoticMessage());
    runPending();
    ASSERT_EQ(notified.size(), c.shown ? 1u : 0u);
    // A notice that is not shown leaves the stored id as it was.
    EXPECT_EQ(getInt("currentnoticeID"), c.shown ? c.id : before);
    if (c.shown) {
      // The title is the translated app name, and the body is the text as stored.
      EXPECT_EQ(notified[0].first, tr("Corvelo"));
      EXPECT_EQ(notified[0].second, c.text);
    }
  }
}

}  // namespace
}  // namespace corvelo::testing
