#include "lib/services/shell/app_closer.h"

#include <cstring>
#include <fstream>
#include <iterator>

#include "fixtures/small_disk.h"
#include "lib/core/async/timer.h"
#include "lib/core/start_notices.h"
#include "lib/services/exit_losses.h"
#include "lib/services/shell/app_lifecycle_service.h"
#include "lib/utils/app_setting.h"
#include "services/shell/shell_test_base.h"

using namespace std::chrono_literals;

namespace corvelo {
namespace {

// A page whose pending text takes a while to reach the store when the app ends.
class SlowPage : public AppLifecycleObserver {
 public:
  explicit SlowPage(std::vector<std::string>& log) : log_(log) { AppLifecycle::addObserver(this); }
  ~SlowPage() override { AppLifecycle::removeObserver(this); }
  Task<void> didChangeAppLifecycleState(AppLifecycleState state) override {
    if (state != AppLifecycleState::detached) co_return;
    co_await sleep(200ms);
    log_.push_back("page written");
  }

 private:
  std::vector<std::string>& log_;
};

class AppCloserTest : public testing::ShellTestBase {
 protected:
  AppCloserTest()
      : lifecycle(ProxyService::instance()),
        closer(window, ProxyService::instance(), AppCloser::kCloseLimit, [this] { return closeStore(); }) {
    lifecycle.onInit();
  }
  bool destroyed() const { return !window.calls.empty() && window.calls.back() == "destroy"; }

  Task<void> closeStore() {
    co_await sleep(storeTakes);
    window.calls.push_back("store closed");
  }

  Duration storeTakes = 0ms;
  AppLifecycleService lifecycle;
  AppCloser closer;
};

TEST_F(AppCloserTest, TheCloseWaitsForTheProxyStopAndTheDesktopResetThenDestroysTheWindow) {
  runUntilDone(closer.start());
  EXPECT_EQ(window.calls, std::vector<std::string>{"preventClose on"});
  window.event("close");
  window.event("close");  // a second click while closing changes nothing
  runLoopUntil([&] { return destroyed(); });
  EXPECT_EQ(host.methods(), (std::vector<std::string>{"stopProxy", "checkResetProxyConfig"}));
  EXPECT_EQ(window.calls,
            (std::vector<std::string>{"preventClose on", "hide", "store closed", "destroy"}));
}

// The window goes before anything is waited for; what the pages hand over is written while
// the proxy still stops, and the store closes after it, just before the window is destroyed.
TEST_F(AppCloserTest, TheWindowGoesAtOnceAndThePagesAreWrittenBeforeTheStoreCloses) {
  SlowPage page(window.calls);
  host.hold("stopProxy");
  window.event("close");
  EXPECT_EQ(window.calls, std::vector<std::string>{"hide"});
  time.advance(250ms);
  EXPECT_EQ(window.calls, (std::vector<std::string>{"hide", "page written"}))
      << "the page's write does not wait behind the proxy's stop";
  runLoopUntil([&] { return destroyed(); });
  EXPECT_EQ(window.calls,
            (std::vector<std::string>{"hide", "page written", "store closed", "destroy"}));
  EXPECT_EQ(time.elapsed(), AppCloser::kCloseLimit);
}

TEST_F(AppCloserTest, AHostThatDoesNotAnswerHoldsTheCloseForThreeSecondsAtMost) {
  host.hold("stopProxy");
  auto closing = closer.close();
  time.advance(2900ms);
  EXPECT_FALSE(destroyed());
  runUntilDone(std::move(closing));
  EXPECT_TRUE(destroyed());
  EXPECT_EQ(time.elapsed(), AppCloser::kCloseLimit);
}

TEST_F(AppCloserTest, AStoreThatDoesNotFinishHoldsTheCloseForItsLimitAtMost) {
  storeTakes = 1h;
  runUntilDone(closer.close());
  EXPECT_TRUE(destroyed());
  EXPECT_EQ(time.elapsed(), AppCloser::kStoreLimit);
}

// The settings sit on a disk that is full when the window is closed: the window comes back
// and says which settings cannot be saved and why, and the user chooses. Trying again once
// space is back saves them; closing loses them, said so in the log only, as the user chose;
// an end before the user chose (a stop signal, the host's bound) is told at the next start.
class AppCloserLossesTest : public testing::ShellTestBase {
 protected:
  AppCloserLossesTest() : disk(dir / "disk") {
    lifecycle.onInit();
    ExitLosses::shared().resetForTesting();
    ExitLosses::useFoldersForTesting({dir / "disk" / "support", dir / "tmp"});
    start_notices::resetForTesting();
  }
  ~AppCloserLossesTest() override {
    disk.free();
    ExitLosses::shared().resetForTesting();
    ExitLosses::useFoldersForTesting({});
    start_notices::resetForTesting();
  }

  // A setting changed while the disk is full: its write fails, the change stays in memory.
  void changeASettingOnAFullDisk() {
    SettingsStore::useFileForTesting(dir / "disk" / "settings.json");
    runUntilDone(AppSetting::setUserBoolConfig("hide_on_tray", false));
    disk.fill();
    EXPECT_FALSE(runUntilDone(AppSetting::setUserBoolConfig("hide_on_tray", true)));
  }
  std::string storedSettings() const {
    std::ifstream in(dir / "disk" / "settings.json");
    return {std::istreambuf_iterator<char>(in), {}};
  }
  bool recorded() const {
    return std::filesystem::exists(dir / "tmp" / ExitLosses::kRecordName) ||
           std::filesystem::exists(dir / "disk" / "support" / ExitLosses::kRecordName);
  }
  bool destroyed() const { return !window.calls.empty() && window.calls.back() == "destroy"; }
  static Task<void> noStore() { co_return; }

  testing::SmallDisk disk;
  AppLifecycleService lifecycle{ProxyService::instance()};
};

TEST_F(AppCloserLossesTest, WhatAWindowCloseCannotSaveIsShownAndTriedAgainOrLostAsChosen) {
  if (!disk.mounted()) GTEST_SKIP() << disk.why();
  for (const bool tryAgain : {true, false}) {
    SCOPED_TRACE(tryAgain ? "try again" : "close and lose it");
    changeASettingOnAFullDisk();
    std::vector<std::string> asked;
    AppCloser closer(window, ProxyService::instance(), AppCloser::kCloseLimit, noStore,
                     [&](std::string losses) -> Task<bool> {
                       asked.push_back(losses);
                       window.calls.push_back("asked");
                       // Recorded before the question: an end meanwhile is told next time.
                       EXPECT_TRUE(recorded());
                       if (tryAgain) disk.free();
                       co_return tryAgain;
                     });
    window.calls.clear();
    runUntilDone(closer.close());
    ASSERT_EQ(asked.size(), 1u) << "asked once: the second try went through";
    EXPECT_NE(asked[0].find("exit_losses.settings"), std::string::npos) << asked[0];
    EXPECT_NE(asked[0].find(std::strerror(ENOSPC)), std::string::npos) << asked[0];
    EXPECT_EQ(window.calls, (std::vector<std::string>{"hide", "show", "asked", "destroy"}));
    EXPECT_EQ(storedSettings().find("\"hide_on_tray\": true") != std::string::npos, tryAgain)
        << storedSettings();
    EXPECT_FALSE(recorded()) << "nothing to tell at the next start";
    EXPECT_TRUE(ExitLosses::shared().empty() || !tryAgain);
    ExitLosses::shared().resetForTesting();
    disk.free();
  }
}

TEST_F(AppCloserLossesTest, AnEndWithoutAnAnswerIsToldAtTheNextStart) {
  if (!disk.mounted()) GTEST_SKIP() << disk.why();
  changeASettingOnAFullDisk();
  // The support folder shares the full disk: the record goes to the temporary folder.
  AppCloser closer(window, ProxyService::instance(), AppCloser::kCloseLimit, noStore);
  runUntilDone(closer.close());
  EXPECT_TRUE(destroyed());
  EXPECT_TRUE(std::filesystem::exists(dir / "tmp" / ExitLosses::kRecordName));

  start_notices::resetForTesting();
  runUntilDone(ExitLosses::tellRecordedAtStart());
  const auto notices = start_notices::kept();
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_EQ(notices[0].key, "start_notices.lost_at_exit");
  EXPECT_EQ(notices[0].params.at("what"), "exit_losses.settings");
  EXPECT_NE(notices[0].params.at("why").find(std::strerror(ENOSPC)), std::string::npos);
  EXPECT_FALSE(recorded()) << "told once";
  runUntilDone(ExitLosses::tellRecordedAtStart());
  EXPECT_EQ(start_notices::kept().size(), 1u);
}

// The record's place in a shared folder (the temporary folder, 1777) is the user's own folder
// made there; the shared folder keeps its mode, whoever owns it.
TEST_F(AppCloserTest, TheRecordLeavesTheSharedFolderAboveItAsItWas) {
  const auto shared = dir / "shared";
  std::filesystem::create_directory(shared);
  std::filesystem::permissions(shared, std::filesystem::perms::all | std::filesystem::perms::sticky_bit);
  ExitLosses::shared().resetForTesting();
  ExitLosses::useFoldersForTesting({shared / "corvelo-test"});
  ExitLosses::shared().add("settings", {"settings", "no space", {}});
  runUntilDone(ExitLosses::shared().record());
  EXPECT_TRUE(std::filesystem::exists(shared / "corvelo-test" / ExitLosses::kRecordName));
  EXPECT_EQ(std::filesystem::status(shared).permissions(),
            std::filesystem::perms::all | std::filesystem::perms::sticky_bit);
  ExitLosses::shared().resetForTesting();
  ExitLosses::useFoldersForTesting({});
}

TEST_F(AppCloserTest, ADetachWithoutTheCloserStillResetsTheDesktop) {
  runUntilDone(AppLifecycle::report(AppLifecycleState::detached));
  runUntilDone(AppLifecycle::report(AppLifecycleState::paused));  // ignored
  EXPECT_EQ(host.methods(), std::vector<std::string>{"checkResetProxyConfig"});
  lifecycle.onClose();
  EXPECT_FALSE(AppLifecycle::observes(&lifecycle));
}

}  // namespace
}  // namespace corvelo
