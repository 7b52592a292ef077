/*
 * Checks how CommonUtil picks a proxy from the stored "proxy_urls" list, reads the device id, and
 * finds the support, temp and resource folders and the version and platform. Each test runs
 * against a fresh settings file from SettingsTestBase. fixDraw swaps in a scripted random-index
 * hook so a test can tell whether a draw happened. The fixture's destructor puts both test hooks
 * back.
 */
#include "lib/utils/common_util.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "lib/core/app_version.h"
#include "lib/core/async/run_until_done.h"
#include "lib/core/deployment.h"
#include "lib/utils/app_setting.h"
#include "settings_test_base.h"

using namespace std::chrono_literals;

namespace corvelo {
namespace {

class CommonUtilTest : public testing::SettingsTestBase {
 protected:
  // Both hooks are process-wide. Without this reset, a scripted draw or a temporary machine-id
  // path would carry over into later tests.
  ~CommonUtilTest() override {
    CommonUtil::setRandomIndexForTesting({});
    CommonUtil::setMachineIdFileForTesting("/etc/machine-id");
  }
  // Draws answer `next` and count how often they were asked.
  void fixDraw(size_t next) {
    // The hook receives the number of proxy URLs as n and must return an index below it. Recording
    // n shows how many entries the parser found.
    CommonUtil::setRandomIndexForTesting([this, next](size_t n) {
      ++draws;
      lastCount = n;
      return next;
    });
  }
  int draws = 0;
  size_t lastCount = 0;
};

TEST_F(CommonUtilTest, ProxyUrlKeepsAValidIndex) {
  // The draw is scripted only so that it can be counted: with a stored index that fits, no draw
  // should happen at all.
  fixDraw(0);
  runUntilDone(AppSetting::setUserStringConfig("proxy_urls", "a;b;c"));
  runUntilDone(AppSetting::setUserIntConfig("proxyurl_index", 1));
  EXPECT_EQ(runUntilDone(CommonUtil::getProxyUrl()), "b");
  EXPECT_EQ(draws, 0);
}

TEST_F(CommonUtilTest, ProxyUrlDrawsOnceWhenTheIndexIsOutOfRange) {
  // "a; b ;\t c " splits into three entries, so lastCount must be 3. Index 5 is out of range, so
  // one draw returns 2, which gives "c" and is stored. The second call then reuses the stored 2
  // with no new draw.
  fixDraw(2);
  runUntilDone(AppSetting::setUserStringConfig("proxy_urls", "a; b ;\t c "));
  runUntilDone(AppSetting::setUserIntConfig("proxyurl_index", 5));
  EXPECT_EQ(runUntilDone(CommonUtil::getProxyUrl()), "c");
  EXPECT_EQ(lastCount, 3u);
  EXPECT_EQ(runUntilDone(AppSetting::getUserIntConfig("proxyurl_index", -1)), 2);
  EXPECT_EQ(runUntilDone(CommonUtil::getProxyUrl()), "c");
  EXPECT_EQ(draws, 1);
  fixDraw(1);
  // A negative index is out of range too, so it draws again. The pick " b " comes back trimmed to
  // "b".
  runUntilDone(AppSetting::setUserIntConfig("proxyurl_index", -3));
  EXPECT_EQ(runUntilDone(CommonUtil::getProxyUrl()), "b");  // trimmed
}

TEST_F(CommonUtilTest, EmptyProxyUrlsGivesEmptyTextAndStoresZero) {
  // With no entries there is nothing to draw from: the result is empty text and 0 is stored as the
  // index.
  runUntilDone(AppSetting::setUserStringConfig("proxy_urls", ""));
  EXPECT_EQ(runUntilDone(CommonUtil::getProxyUrl()), "");
  EXPECT_EQ(runUntilDone(AppSetting::getUserIntConfig("proxyurl_index", -1)), 0);
}

TEST_F(CommonUtilTest, DefaultProxyUrlsNameTheDeploymentRelayFourTimes) {
  std::string relay = deploymentString("aiRelayBaseUrl");
  ASSERT_FALSE(relay.empty());
  EXPECT_EQ(CommonUtil::defaultProxyUrls(), relay + ";" + relay + ";" + relay + ";" + relay);
  // The seeded generator stays within range.
  for (int i = 0; i < 20; ++i) {
    // No hook is set here, so the real generator runs. Storing -1 before each call forces a fresh
    // draw every time, and each draw must land in 0..3.
    runUntilDone(AppSetting::setUserIntConfig("proxyurl_index", -1));
    EXPECT_EQ(runUntilDone(CommonUtil::getProxyUrl()), relay);
    int64_t index = runUntilDone(AppSetting::getUserIntConfig("proxyurl_index", -1));
    EXPECT_GE(index, 0);
    EXPECT_LT(index, 4);
  }
}

TEST_F(CommonUtilTest, DeviceIdIsTheTrimmedMachineId) {
  struct Case {
    std::string content, id;
  } cases[] = {{"abc123\n", "abc123"}, {"  spaced id \t\n", "spaced id"}, {"", ""}, {"\n\n", ""}};
  // Whitespace is trimmed from both ends. A file that is empty or holds only newlines gives an
  // empty id.
  for (const auto& c : cases) {
    dir.write("machine-id", c.content);
    CommonUtil::setMachineIdFileForTesting(dir / "machine-id");
    EXPECT_EQ(runUntilDone(CommonUtil::getDeviceId()), c.id);
  }
}

// Under VirtualTime the fallback id is the current time. A 1 ms step moves it by exactly 1, so the
// unit is milliseconds.
TEST_F(CommonUtilTest, WithoutAMachineIdTheDeviceIdIsTheTimeAndChanges) {
  VirtualTime time;
  CommonUtil::setMachineIdFileForTesting(dir / "missing");
  std::string first = runUntilDone(CommonUtil::getDeviceId());
  time.advance(1ms);
  std::string second = runUntilDone(CommonUtil::getDeviceId());
  EXPECT_NE(first, second);
  // Round-tripping through stoll and to_string checks that the id is a plain decimal number with
  // no padding or extra text.
  EXPECT_EQ(first, std::to_string(std::stoll(first)));
  EXPECT_EQ(std::stoll(second) - std::stoll(first), 1);
}

TEST_F(CommonUtilTest, FoldersHonourTheXdgVariables) {
  std::string oldData = std::getenv("XDG_DATA_HOME") ? std::getenv("XDG_DATA_HOME") : "";
  std::string oldTmp = std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "";
  // The environment is process-wide, so the old values are saved above and restored at the end of
  // the test.
  setenv("XDG_DATA_HOME", (dir / "data").c_str(), 1);
  setenv("TMPDIR", (dir / "tmp").c_str(), 1);
  // The support folder is the app folder under XDG_DATA_HOME and must already exist when it is
  // returned. TMPDIR is used as it stands.
  std::string support = runUntilDone(CommonUtil::getSupportFilePathDir());
  EXPECT_EQ(support, (dir / "data" / "com.corvelo.corvelo").string());
  EXPECT_TRUE(std::filesystem::is_directory(support));
  EXPECT_EQ(runUntilDone(CommonUtil::getTempFilePathDir()), (dir / "tmp").string());

  // A relative XDG_DATA_HOME is ignored, so the path falls back to HOME/.local/share.
  setenv("XDG_DATA_HOME", "relative/ignored", 1);
  std::string home = std::getenv("HOME");
  setenv("HOME", (dir / "home").c_str(), 1);
  EXPECT_EQ(runUntilDone(CommonUtil::getSupportFilePathDir()),
            (dir / "home" / ".local" / "share" / "com.corvelo.corvelo").string());
  setenv("HOME", home.c_str(), 1);
  // A variable that was unset before (saved as empty) is unset again rather than set to empty.
  oldData.empty() ? unsetenv("XDG_DATA_HOME") : setenv("XDG_DATA_HOME", oldData.c_str(), 1);
  oldTmp.empty() ? unsetenv("TMPDIR") : setenv("TMPDIR", oldTmp.c_str(), 1);
}

TEST_F(CommonUtilTest, ResourceFolderVersionAndPlatform) {
  // The resource folder is found relative to the running executable's own folder.
  auto exe = std::filesystem::canonical("/proc/self/exe").parent_path();
  EXPECT_EQ(runUntilDone(CommonUtil::getResourcePathDir()), (exe / "data" / "Resource").string());
  EXPECT_EQ(runUntilDone(CommonUtil::getAppVersion()), appVersion());
  // Above the update checks' default minimum (1.5.0) and last (2.1.0) versions, so that a
  // start without remote configuration neither forces nor offers an update.
  EXPECT_EQ(appVersion(), "2.2.0");
  EXPECT_EQ(CommonUtil::getPlatform(), "Linux");
}

}  // namespace
}  // namespace corvelo
