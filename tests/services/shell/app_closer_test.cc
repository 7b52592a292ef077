#include "lib/services/shell/app_closer.h"

#include "lib/core/async/timer.h"
#include "lib/services/shell/app_lifecycle_service.h"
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

TEST_F(AppCloserTest, ADetachWithoutTheCloserStillResetsTheDesktop) {
  runUntilDone(AppLifecycle::report(AppLifecycleState::detached));
  runUntilDone(AppLifecycle::report(AppLifecycleState::paused));  // ignored
  EXPECT_EQ(host.methods(), std::vector<std::string>{"checkResetProxyConfig"});
  lifecycle.onClose();
  EXPECT_FALSE(AppLifecycle::observes(&lifecycle));
}

}  // namespace
}  // namespace corvelo
