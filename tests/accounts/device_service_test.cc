/*
 * Drives DeviceService against the BackendStandin through a real BackendClient. It covers the
 * client IP lookup across two echo services, the device access record sent as an RPC, and the
 * reported device and platform details. The fixture base supplies the machine id, the settings and
 * the distribution files under dir. device() builds a fresh service pointed at those files with a
 * short lookup timeout.
 */
#include <gtest/gtest.h>

#include "accounts_test_base.h"
#include "lib/core/app_version.h"
#include "lib/services/backend/backend_client.h"
#include "lib/services/backend/md5.h"
#include "lib/services/device_service.h"

namespace corvelo::testing {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

class DeviceServiceTest : public AccountsTestBase {
 protected:
  // The connection is made before any service is built, so the services from device() all share a
  // connected client.
  DeviceServiceTest() { runUntilDone(client.connect(standin.baseUrl(), standin.options().apiKey)); }

  DeviceService device() {
    DeviceService::Options o;
    o.distributionPaths.osRelease = dir / "os-release";
    o.distributionPaths.lsbRelease = dir / "lsb-release";
    // 300 ms is well below the 3000 ms stall used in the failure cases, so a stalled first service
    // fails fast and the second is asked.
    o.lookupTimeout = 300ms;
    return DeviceService(client, o);
  }

  BackendClient client{BackendClient::Options{}};
};

TEST_F(DeviceServiceTest, TheFirstServiceAnswersAlone) {
  EXPECT_EQ(runUntilDone(device().getClientIp()), "203.0.113.5");
  EXPECT_EQ(standin.ipEchoHits(0), 1);
  EXPECT_EQ(standin.ipEchoHits(1), 0);
}

TEST_F(DeviceServiceTest, AnyFailureOfTheFirstAsksTheSecond) {
  struct Case {
    const char* name;
    std::function<void()> arrange;
  } cases[] = {
      {"ip is a number", [&] { standin.setIpEchoValue(0, 42); }},
      {"status 500", [&] { standin.setIpEchoAnswer(0, {500, R"({"ip":"1.2.3.4"})"}); }},
      {"not JSON", [&] { standin.setIpEchoAnswer(0, {200, "1.2.3.4", "text/plain"}); }},
      {"a list", [&] { standin.setIpEchoAnswer(0, {200, R"(["1.2.3.4"])"}); }},
      {"no ip", [&] { standin.setIpEchoAnswer(0, {200, R"({"addr":"1.2.3.4"})"}); }},
      {"stalled past the limit", [&] { standin.setIpEchoAnswer(0, {200, R"({"ip":"1.2.3.4"})",
                                                                   "application/json", 3000ms}); }},
      {"refused", [&] { setString("getipurlsimple", BackendStandin::refusedUrl()); }},
      {"not a URL", [&] { setString("getipurlsimple", "ip.example.com/json"); }},
  };
  // Each case resets the first service to a working answer and clears the records, then breaks one
  // thing. The lookup must land on the second service's answer and hit it exactly once.
  for (const auto& c : cases) {
    standin.clearIpEchoAnswer(0);
    standin.setIpEchoValue(0, "203.0.113.5");
    setString("getipurlsimple", standin.ipEchoUrl(0));
    standin.clearRecords();
    c.arrange();
    EXPECT_EQ(runUntilDone(device().getClientIp()), "198.51.100.7") << c.name;
    EXPECT_EQ(standin.ipEchoHits(1), 1) << c.name;
  }
}

// With both lookups failing, the IP falls back to the loopback value. That value is then sent as
// both the first and the last access IP.
TEST_F(DeviceServiceTest, BothServicesFailing) {
  setString("getipurlsimple", BackendStandin::refusedUrl());
  standin.setIpEchoAnswer(1, {404, "{}"});
  EXPECT_EQ(runUntilDone(device().getClientIp()), "127.0.0.1");

  auto answer = runUntilDone(device().recordDeviceAccess());
  ASSERT_TRUE(answer);
  EXPECT_EQ(*answer, json({{"success", true}}));
  auto calls = standin.rpcCalls("record_device_access");
  ASSERT_EQ(calls.size(), 1u);
  // The token is the MD5 of the machine id and the fixture day's digits, with no user part.
  EXPECT_EQ(calls[0].params, json({{"p_device_id", kMachineId},
                                   {"p_token", md5Hex(std::string(kMachineId) + "20250307")},
                                   {"p_first_access_ip", "127.0.0.1"},
                                   {"p_last_access_ip", "127.0.0.1"},
                                   {"p_app_version", appVersion()},
                                   {"p_platform", "Linux Debian GNU/Linux 12 (bookworm)"},
                                   {"p_is_virtual", false},
                                   {"p_is_emulator", false}}));
  // Signed out, the record goes with the public key.
  EXPECT_EQ(calls[0].request.header("authorization"), "Bearer " + standin.options().apiKey);
}

TEST_F(DeviceServiceTest, DeviceAndPlatformInfo) {
  auto info = runUntilDone(device().getDeviceAndPlatformInfo());
  EXPECT_EQ(json::parse(info.dump()), json({{"deviceId", kMachineId},
                        {"platformName", "Linux Debian GNU/Linux 12 (bookworm)"},
                        {"platformLite", "Linux"},
                        {"isVirtual", false},
                        {"isEmulator", false},
                        {"appVersion", appVersion()},
                        {"osVersion", "Debian GNU/Linux 12 (bookworm)"}}));
}

// An answer is kept when it has a success field, or an error field that is empty or null. A
// non-empty error, an empty object, an empty or unparsable body, or a failing status gives none.
TEST_F(DeviceServiceTest, AccessRecordAnswers) {
  struct Case {
    StandinAnswer answer;
    bool kept;
  } cases[] = {
      {{200, R"({"success":true,"id":7})"}, true},
      {{200, R"({"error":"duplicate"})"}, false},
      {{200, R"({"error":""})"}, true},
      {{200, R"({"error":null,"ok":1})"}, true},
      {{200, "{}"}, false},
      {{200, ""}, false},
      {{200, "not json"}, false},
      {{500, R"({"message":"boom"})"}, false},
  };
  for (const auto& c : cases) {
    standin.setRpcAnswer("record_device_access", c.answer);
    auto answer = runUntilDone(device().recordDeviceAccess());
    EXPECT_EQ(answer.has_value(), c.kept) << c.answer.body;
    if (answer && c.kept) {
      EXPECT_EQ(*answer, json::parse(c.answer.body));
    }
  }
}

// connect accepts the refused base, so the failure only shows in recordDeviceAccess, which yields
// none rather than throwing.
TEST_F(DeviceServiceTest, TheBackendUnreachableGivesNone) {
  BackendClient offline{BackendClient::Options{}};
  runUntilDone(offline.connect(BackendStandin::refusedUrl(), "k"));
  DeviceService service(offline);
  EXPECT_FALSE(runUntilDone(service.recordDeviceAccess()));
}

TEST_F(DeviceServiceTest, TheAccessTokenHasNoUserPart) {
  EXPECT_EQ(device().generateToken("dev"), md5Hex("dev20250307"));
}

}  // namespace
}  // namespace corvelo::testing
