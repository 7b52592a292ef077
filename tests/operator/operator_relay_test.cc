// The app logic against corvelo-operator: it syncs the remote configuration and model list,
// names the current server, writes the proxy core's files, and a request through the built
// corveln on those files reaches an origin through the operator's relay.
#include <gtest/gtest.h>

#include <ctime>

#include "lib/core/deployment.h"
#include "lib/services/background_service.h"
#include "lib/services/proxy_service.h"
#include "network/network_test_base.h"
#include "operator/operator_run.h"
#include "tests/tools/child_process.h"
#include "tests/tools/start_token_maker.h"
#include "corvelo_build_paths.h"

using namespace std::chrono_literals;

namespace corvelo {
namespace {

class OperatorRelayTest : public testing::NetworkTestBase {
 protected:
  OperatorRelayTest() : deployment_(Deployment::fromFile(run.deploymentFile())) {
    BackgroundService::resetForTesting();
  }
  ~OperatorRelayTest() override {
    BackgroundService::resetForTesting();
    ProxyService::resetForTesting();
  }

  testing::OperatorRun run;

 private:
  ScopedDeployment deployment_;
};

TEST_F(OperatorRelayTest, SyncedServerCarriesARequestThroughTheRelay) {
  const std::string corveln = std::string(CORVELO_BIN_DIR) + "/plugins/corveln";
  ASSERT_TRUE(std::filesystem::exists(corveln));

  runUntilDone(BackgroundService::instance().doDownloadConfig(false));
  EXPECT_TRUE(BackgroundService::instance().initialized()) << "the model list was stored";
  EXPECT_TRUE(exists("keyDefaultModels"));
  EXPECT_EQ(getString("srvdomains"), run.value("netSrvDomains"));

  auto server = runUntilDone(ServerCoreManager::getCurrentServer());
  ASSERT_FALSE(server.empty()) << getString("corvelsrvlists");
  EXPECT_EQ(server["domain"], "127.0.101.1");

  const int httpPort = testing::free_port();
  setInt("httpPort", httpPort);
  std::string cfg = runUntilDone(ServerCoreManager::buildAllHttpConfig());
  std::vector<std::string> args = {
      corveln,      "--type",     server["type"],          "--host",
      server["domain"], "--host-port", server["port"],       "--httpcfgfile",
      cfg,          "--http-port", std::to_string(httpPort), "--userid",
      "0000",       "--encode",
      testing::make_start_token("0000", run.value("startTokenKey"), std::time(nullptr))};
  testing::ChildProcess core(
      args, {{"CORVELO_DEPLOYMENT", run.deploymentFile().string()}}, dir / "core.out");
  ASSERT_TRUE(testing::wait_for_port(httpPort, 5s)) << core.output();

  // The exit address the control panel shows: the IP echo sees the relay's address, where a
  // direct request shows 127.0.0.1.
  EXPECT_EQ(runUntilDone(ProxyService::instance().getProxyIP()), "127.0.101.1") << core.output();
}

}  // namespace
}  // namespace corvelo
