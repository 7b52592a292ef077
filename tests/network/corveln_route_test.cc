// Starts the built stand-in proxy core on the files the app writes, with Debian's microsocks
// as the relay, and shows where requests go: the core obeys the first rule that matches, so
// the order of the written files decides.
#include <gtest/gtest.h>

#include <ctime>

#include "fixtures/config_host_standin.h"
#include "lib/core/http/http_client.h"
#include "lib/services/proxy_service.h"
#include "network_test_base.h"
#include "tests/tools/child_process.h"
#include "tests/tools/start_token_maker.h"
#include "corvelo_build_paths.h"

using namespace std::chrono_literals;

namespace corvelo {
namespace {

constexpr const char* kTokenKey = "8f0e1d2c3b4a59687766554433221100";
// microsocks connects out from this address, so the origin tells relayed requests apart.
constexpr const char* kRelaySource = "127.0.0.2";

class CorvelnRouteTest : public testing::NetworkTestBase {
 protected:
  CorvelnRouteTest() : home_(false, "", "127.0.0.1"), other_(false, "", "127.0.0.3") {
    if (!std::filesystem::exists(corveln()) || !std::filesystem::exists("/usr/bin/microsocks"))
      return;
    home_.answer("/where", {200, "home", "text/plain"});
    other_.answer("/where", {200, "other", "text/plain"});
    relayPort_ = testing::free_port();
    relay_ = std::make_unique<testing::ChildProcess>(
        std::vector<std::string>{"/usr/bin/microsocks", "-i", "127.0.0.1", "-p",
                                 std::to_string(relayPort_), "-b", kRelaySource},
        std::vector<std::pair<std::string, std::string>>{}, dir / "relay.out");
    dir.write("core-deployment.json", std::string("{\"startTokenKey\": \"") + kTokenKey + "\"}\n");
  }

  static std::string corveln() { return std::string(CORVELO_BIN_DIR) + "/plugins/corveln"; }
  bool ready() const { return relay_ != nullptr; }

  // Writes the files as a connect does and starts the core on them.
  void startCore() {
    core_.reset();
    httpPort_ = testing::free_port();
    setInt("httpPort", httpPort_);
    std::string cfg = runUntilDone(ServerCoreManager::buildAllHttpConfig());
    ASSERT_TRUE(testing::wait_for_port(relayPort_, 5s)) << "microsocks did not listen";
    std::vector<std::string> args = {
        corveln(),
        "--type",
        "4",
        "--host",
        "127.0.0.1",
        "--host-port",
        std::to_string(relayPort_),
        "--httpcfgfile",
        cfg,
        "--http-port",
        std::to_string(httpPort_),
        "--userid",
        "0000",
        "--encode",
        testing::make_start_token("0000", kTokenKey, std::time(nullptr))};
    core_ = std::make_unique<testing::ChildProcess>(
        args,
        std::vector<std::pair<std::string, std::string>>{
            {"CORVELO_DEPLOYMENT", (dir / "core-deployment.json").string()}},
        dir / "core.out");
    ASSERT_TRUE(testing::wait_for_port(httpPort_, 5s)) << core_->output();
  }

  // Fetches through the core; answers where the origin saw the request come from.
  std::string routeOf(const testing::ConfigHostStandin& origin) {
    HttpClient client;
    HttpRequest request;
    request.url = origin.baseUrl() + "/where";
    request.proxy = "PROXY 127.0.0.1:" + std::to_string(httpPort_);
    request.totalTimeout = 10s;
    HttpResponse response = runUntilDone(client.send(request));
    EXPECT_EQ(response.status, 200) << core_->output();
    return origin.lastRequest().remoteAddress == kRelaySource ? "relay" : "direct";
  }

  testing::ConfigHostStandin home_;
  testing::ConfigHostStandin other_;
  int relayPort_ = 0;
  int httpPort_ = 0;
  std::unique_ptr<testing::ChildProcess> relay_;
  std::unique_ptr<testing::ChildProcess> core_;
};

TEST_F(CorvelnRouteTest, GlobalModeGoesThroughTheRelay) {
  if (!ready()) GTEST_SKIP() << "corveln or microsocks is missing";
  startCore();
  EXPECT_EQ(routeOf(home_), "relay");
  EXPECT_EQ(routeOf(other_), "relay");
  // The exit address that the control panel shows comes back through the same road.
  home_.serveIpEcho();
  setString("getipurlsimple", home_.baseUrl() + "/ip");
  EXPECT_EQ(runUntilDone(ProxyService::instance().getProxyIP()), kRelaySource);
  ProxyService::resetForTesting();
}

TEST_F(CorvelnRouteTest, SmartModeFollowsTheEnabledSets) {
  if (!ready()) GTEST_SKIP() << "corveln or microsocks is missing";
  setBool("globalMode", false);
  setBool("proxyfinal", true);
  writeSupportFile("rules/local.txt", "IP-CIDR,127.0.0.3/32,DIRECT\n");
  writeSupportFile("rules/relayed.txt", "IP-CIDR,127.0.0.3/32,PROXY\n");

  // The enabled set sends 127.0.0.3 direct; the final rule sends the rest through the relay.
  setString("kenablerules", "local");
  startCore();
  EXPECT_EQ(routeOf(other_), "direct");
  EXPECT_EQ(routeOf(home_), "relay");

  // Disabled, the set no longer applies.
  setString("kenablerules", "");
  startCore();
  EXPECT_EQ(routeOf(other_), "relay");

  // Two sets that disagree: the one listed first in kenablerules wins.
  setString("kenablerules", "relayed#*#local");
  startCore();
  EXPECT_EQ(routeOf(other_), "relay");
  setString("kenablerules", "local#*#relayed");
  startCore();
  EXPECT_EQ(routeOf(other_), "direct");

  // With the final rule DIRECT and no sets, smart mode goes direct.
  setBool("proxyfinal", false);
  setString("kenablerules", "");
  startCore();
  EXPECT_EQ(routeOf(home_), "direct");
}

}  // namespace
}  // namespace corvelo
