// The PAC file on its fixed port 18082, as the desktop is told of it. The port is the test's
// own in a network of its own: a running Corvelo (or another test) may hold it on the machine.
#include <gtest/gtest.h>

#include "fixtures/private_network.h"
#include "fixtures/temp_dir.h"
#include "host_test_support.h"
#include "runner/http_file_server.h"
#include "runner/system_proxy_settings.h"

using corvelo::testing::TempDir;
using host_test::rawHttp;
using host_test::ScopedEnv;
using host_test::ToolStandIns;

TEST(PacPort, ALocalPacFileIsServedOn18082AndNamedToTheDesktop) {
  if (auto reason = corvelo::testing::enterPrivateNetwork()) GTEST_SKIP() << *reason;
  ToolStandIns tools;
  tools.addKdeConfig();
  tools.addRecorder("dbus-send");
  ScopedEnv desktop("XDG_CURRENT_DESKTOP", "KDE");
  ScopedEnv path("PATH", tools.folder());
  TempDir data;
  data.write("auto.pac", "first");

  testing::internal::CaptureStdout();
  SystemProxySettings settings;
  testing::internal::GetCapturedStdout();
  const std::string url = "file://" + (data / "auto.pac").string();
  ASSERT_TRUE(settings.setSystemProxy(true, "127.0.0.1", 1088, "127.0.0.1", 2022, url));
  EXPECT_EQ(tools.kdeValue("ProxyType"), "2");
  EXPECT_EQ(tools.kdeValue("Proxy Config Script"), "http://127.0.0.1:18082/pac");
  auto answer = rawHttp(18082, "GET /pac HTTP/1.1\r\n\r\n");
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->substr(answer->size() - 5), "first");

  // A second set while ours is in place serves the file anew on the same address.
  data.write("auto.pac", "second");
  ASSERT_TRUE(settings.setSystemProxy(true, "127.0.0.1", 1088, "127.0.0.1", 2022, url));
  EXPECT_EQ(tools.kdeValue("Proxy Config Script"), "http://127.0.0.1:18082/pac");
  answer = rawHttp(18082, "GET / HTTP/1.0\r\n\r\n");
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->substr(answer->size() - 6), "second");

  ASSERT_TRUE(settings.resetSystemProxy());
  EXPECT_FALSE(rawHttp(18082, "GET / HTTP/1.1\r\n\r\n"));
}

TEST(PacPort, AStoppedServerListensOn18082AgainWhenAsked) {
  if (auto reason = corvelo::testing::enterPrivateNetwork()) GTEST_SKIP() << *reason;
  TempDir data;
  data.write("auto.pac", "x");
  HttpFileServer server;
  EXPECT_EQ(server.start((data / "auto.pac").string(), 18082), 18082);
  server.stop();
  EXPECT_EQ(server.start((data / "auto.pac").string(), 18082), 18082);
  EXPECT_TRUE(rawHttp(18082, "GET / HTTP/1.1\r\n\r\n"));
}
