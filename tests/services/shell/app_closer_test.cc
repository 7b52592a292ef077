#include "lib/services/shell/app_closer.h"

#include "lib/services/shell/app_lifecycle_service.h"
#include "services/shell/shell_test_base.h"

using namespace std::chrono_literals;

namespace corvelo {
namespace {

class AppCloserTest : public testing::ShellTestBase {
 protected:
  AppCloserTest() : lifecycle(ProxyService::instance()), closer(window, ProxyService::instance()) {
    lifecycle.onInit();
  }
  bool destroyed() const { return !window.calls.empty() && window.calls.back() == "destroy"; }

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
  EXPECT_EQ(std::count(window.calls.begin(), window.calls.end(), "destroy"), 1);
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

TEST_F(AppCloserTest, ADetachWithoutTheCloserStillResetsTheDesktop) {
  runUntilDone(AppLifecycle::report(AppLifecycleState::detached));
  runUntilDone(AppLifecycle::report(AppLifecycleState::paused));  // ignored
  EXPECT_EQ(host.methods(), std::vector<std::string>{"checkResetProxyConfig"});
  lifecycle.onClose();
  EXPECT_FALSE(AppLifecycle::observes(&lifecycle));
}

}  // namespace
}  // namespace corvelo
