#pragma once
// A fresh app state for each account test: settings and the machine id in a temporary
// folder, the backend stand-in on loopback, a memory secret store, and virtual time starting
// at a fixed instant.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>

#include "fixtures/backend_standin.h"
#include "fixtures/temp_dir.h"
#include "lib/core/async/run_until_done.h"
#include "lib/core/secret_store.h"
#include "lib/services/auth_service.h"
#include "lib/services/event_logging_service.h"
#include "lib/utils/app_setting.h"
#include "lib/utils/common_util.h"
#include "lib/utils/settings_store.h"

namespace corvelo::testing {

// 7 March 2025, 01:30 UTC: 23:30 on 6 March at UTC-2.
inline std::chrono::system_clock::time_point fixedWallStart() {
  using namespace std::chrono;
  return sys_days{year{2025} / 3 / 7} + hours{1} + minutes{30};
}

class AccountsTestBase : public ::testing::Test {
 protected:
  static constexpr const char* kMachineId = "0123456789abcdef0123456789abcdef";

  AccountsTestBase() : time(fixedWallStart()) {
    SettingsStore::useFileForTesting(dir / "settings.json");
    // The trailing newline is written on purpose; tests compare ids against kMachineId without it,
    // so the reader must cope with a line ending.
    dir.write("machine-id", std::string(kMachineId) + "\n");
    dir.write("os-release", "NAME=Debian\nPRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\n");
    CommonUtil::setMachineIdFileForTesting(dir / "machine-id");
    setString("authApiBaseUrlMain", standin.baseUrl());
    setString("getipurlsimple", standin.ipEchoUrl(0));
    setString("getipurlbackup", standin.ipEchoUrl(1));
    setString("emailVerifyUrl", "https://verify.example.test");
    standin.setIpEchoValue(0, "203.0.113.5");
    standin.setIpEchoValue(1, "198.51.100.7");
  }

  ~AccountsTestBase() override {
    try {
      // A failed flush is swallowed so that teardown cannot throw out of a destructor; the
      // unhooking below still runs.
      auto store = runUntilDone(SettingsStore::shared());
      runUntilDone(store->flush());
    } catch (...) {
    }
    // Empty paths detach the settings store and the machine-id lookup from this test's folder.
    SettingsStore::useFileForTesting({});
    CommonUtil::setMachineIdFileForTesting({});
  }

  void setString(const std::string& key, const std::string& value) {
    runUntilDone(AppSetting::setUserStringConfig(key, value));
  }
  std::string settingsText() {
    // Flushes first, because setString only changes the in-memory store and the file would
    // otherwise lag behind.
    runUntilDone(runUntilDone(SettingsStore::shared())->flush());
    return dir.read("settings.json");
  }

  EventLoggingService::Options eventOptions() const {
    EventLoggingService::Options o;
    o.machineIdFile = dir / "machine-id";
    o.distributionPaths.osRelease = dir / "os-release";
    o.distributionPaths.lsbRelease = dir / "lsb-release";
    return o;
  }

  AuthService::Options authOptions() {
    AuthService::Options o;
    // secrets is read at each call, so a test that replaces it before building a service hands
    // that service the new store.
    o.secrets = secrets;
    o.sessionFile = dir / "auth_session.json";
    o.events = events.get();
    o.device.distributionPaths.osRelease = dir / "os-release";
    o.device.distributionPaths.lsbRelease = dir / "lsb-release";
    o.device.lookupTimeout = std::chrono::milliseconds(2000);
    o.requestTimeout = std::chrono::milliseconds(3000);
    o.recoverBaseUrl = standin.baseUrl();
    return o;
  }

  // An initialised account service, as after start-up.
  std::unique_ptr<AuthService> startAuth() {
    auto auth = std::make_unique<AuthService>(authOptions());
    runUntilDone(auth->initialize());
    return auth;
  }

  TempDir dir;
  VirtualTime time;
  BackendStandin standin;
  std::shared_ptr<MemorySecretStore> secrets = std::make_shared<MemorySecretStore>();
  // Declared after dir, so dir already exists when this initialiser calls eventOptions. Tests
  // replace the logger before starting a second service in the same test.
  std::unique_ptr<EventLoggingService> events =
      std::make_unique<EventLoggingService>(eventOptions());
};

}  // namespace corvelo::testing
