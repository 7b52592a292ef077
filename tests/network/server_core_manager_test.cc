/*
 * Tests the server list, current server and user-number logic of ServerCoreManager against
 * settings written through the shared network fixture. `runUntilDone` produces the result of each
 * asynchronous call, and `time` is a clock the test moves forward. The settings "app_language",
 * "corvelsrvlists", "srvdomains", "usedDomain", "corvelserver" and "kuserinittime" decide which
 * names, records and domains the manager returns.
 */
#include "lib/utils/server_core_manager.h"

#include <gtest/gtest.h>

#include "lib/core/async/timer.h"
#include "network_test_base.h"

using namespace std::chrono_literals;

namespace corvelo {
namespace {

class ServerCoreManagerTest : public testing::NetworkTestBase {};

TEST_F(ServerCoreManagerTest, DefaultListFollowsTheLanguage) {
  struct Case {
    const char* language;
    const char* firstName;
  };
  // Only "zh_CN" switches namecn to the Chinese name. Both "en_US" and plain "zh" keep the English
  // one, while nameen stays English in every case.
  for (const Case& c :
       {Case{"en_US", "Taiwan of China 01 Back"}, Case{"zh", "Taiwan of China 01 Back"},
        Case{"zh_CN", "中国台湾(超速协议01)"}}) {
    setString("app_language", c.language);
    auto list = runUntilDone(ServerCoreManager::getAllServersList());
    ASSERT_EQ(list.size(), 25u);
    EXPECT_EQ(list[0]["id"], "16");
    EXPECT_EQ(list[0]["namecn"], c.firstName) << c.language;
    EXPECT_EQ(list[0]["nameen"], "Taiwan of China 01 Back");
    EXPECT_EQ(list[0]["flagImg"], "tw");
  }
  // The three groups together hold 9 + 8 + 8 = 25 servers, the whole default list.
  EXPECT_EQ(runUntilDone(ServerCoreManager::getStandardServers()).size(), 9u);
  EXPECT_EQ(runUntilDone(ServerCoreManager::getAdvancedServers()).size(), 8u);
  auto super = runUntilDone(ServerCoreManager::getSuperServers());
  ASSERT_EQ(super.size(), 8u);
  for (auto& r : super) EXPECT_EQ(r["group"], "2");
}

TEST_F(ServerCoreManagerTest, CurrentServerAndLookups) {
  setString("srvdomains", "one.example");
  setInt("kuserinittime", 8);
  auto current = runUntilDone(ServerCoreManager::getCurrentServer());
  EXPECT_EQ(current["id"], "1");
  EXPECT_EQ(current["domain"], "tw0101.one.example");
  // An id missing from the list gives an empty map, not an error.
  EXPECT_TRUE(runUntilDone(ServerCoreManager::getServerById("99")).empty());
  // The current server follows this id. Record 15 in the default list has suffix hk03.
  setString("corvelserver", "15");
  EXPECT_EQ(runUntilDone(ServerCoreManager::getCurrentServer())["suf"], "hk03");
  // Each call builds fresh maps.
  auto list = runUntilDone(ServerCoreManager::getAllServersList());
  list[0]["extra"] = "x";
  // A change to one returned list does not carry over to later calls.
  EXPECT_FALSE(runUntilDone(ServerCoreManager::getAllServersList())[0].contains("extra"));
}

TEST_F(ServerCoreManagerTest, HostNamingOfASignedInUser) {
  signedIn("sss");  // code units sum to 345
  setString("corvelsrvlists",
            "1,ab05,4,Somewhere,某地,0,1,1,4,0,0,443;2,cd01,abc,X,X,0,1,1,4,0,0,443");
  setString("srvdomains", "one.example;two.example");
  EXPECT_EQ(runUntilDone(ServerCoreManager::getUserIntId()), 345);
  EXPECT_EQ(runUntilDone(ServerCoreManager::getServerById("1"))["domain"], "ab0502.two.example");
  // The index after the suffix depends on the user number and on num. A num that is not a number,
  // such as "abc" for record 2, still gives 01.
  EXPECT_EQ(runUntilDone(ServerCoreManager::getServerSufix("ab05", "4")), "ab0502");
  EXPECT_EQ(runUntilDone(ServerCoreManager::getServerById("2"))["domain"], "cd0101.two.example");
  EXPECT_EQ(runUntilDone(ServerCoreManager::getInitServerMainDomain()), "two.example");
  EXPECT_EQ(runUntilDone(ServerCoreManager::getServerMainDomain()), "two.example");
  setString("usedDomain", "");
  // An empty used domain leaves the host ending in a bare dot, and the main domain then reads as
  // empty.
  EXPECT_EQ(runUntilDone(ServerCoreManager::getServerDomain("ab05", "4")), "ab0502.");
  EXPECT_EQ(runUntilDone(ServerCoreManager::getServerMainDomain()), "");
  setString("usedDomain", "used.example");
  EXPECT_EQ(
      runUntilDone(ServerCoreManager::getServerDomainWithSrv({{"suf", "ab05"}, {"num", "0"}})),
      "ab0501.used.example");
}

TEST_F(ServerCoreManagerTest, SignedOutUserKeepsTheFirstNamingTime) {
  ASSERT_FALSE(exists("kuserinittime"));
  // Two namings that overlap while the first-use time is being created share one value.
  auto first = ServerCoreManager::getUserIntId();
  // Both calls are started before either one runs, so they overlap while "kuserinittime" is
  // created.
  auto second = ServerCoreManager::getUserIntId();
  int64_t a = runUntilDone(std::move(first));
  int64_t b = runUntilDone(std::move(second));
  EXPECT_EQ(a, b);
  EXPECT_GT(a, 0);
  EXPECT_EQ(runUntilDone(AppSetting::getUserIntConfig("kuserinittime", 0)), a);
  time.advance(5000ms);
  EXPECT_EQ(runUntilDone(ServerCoreManager::getUserIntId()), a);
}

TEST_F(ServerCoreManagerTest, WaitForTheAccountServiceIsBounded) {
  bool ready = false;
  // The first function reports whether the account service is ready, and the second gives the
  // account name. Because ready stays false here, the wait runs to its full limit.
  ServerCoreManager::setAccountAccess(
      {[&ready] { return ready; }, [] { return std::optional<std::string>("ab"); }});
  auto start = time.elapsed();
  int64_t u = runUntilDone(ServerCoreManager::getUserIntId());
  EXPECT_EQ(time.elapsed() - start, ServerCoreManager::kAccountWaitLimit);
  // Past the bound the signed-out rule applies.
  EXPECT_EQ(u, runUntilDone(AppSetting::getUserIntConfig("kuserinittime", -1)));

  // A service that becomes ready within the bound is waited for, in 100 ms steps.
  start = time.elapsed();
  auto naming = ServerCoreManager::getUserIntId();
  // After 250 ms the service becomes ready. It is polled every 100 ms, so the wait ends at the 300
  // ms check.
  auto flip = Timer::oneShot(250ms, [&ready] { ready = true; });
  // The account name "ab" has character codes 97 and 98, and the user number is their sum, 195.
  EXPECT_EQ(runUntilDone(std::move(naming)), 97 + 98);
  EXPECT_EQ(time.elapsed() - start, 300ms);
}

}  // namespace
}  // namespace corvelo
