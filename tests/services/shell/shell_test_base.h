#pragma once
// A fresh shell for each test: virtual time, a settings file of its own, the fake host's
// proxy channel, fake window and tray, and a clean event bus and registry.

#include <gtest/gtest.h>

#include "fixtures/temp_dir.h"
#include "lib/core/async/run_until_done.h"
#include "lib/services/proxy_service.h"
#include "lib/services/shell/app_lifecycle.h"
#include "lib/services/shell/service_registry.h"
#include "lib/services/shell/system_tray_event_bus.h"
#include "lib/utils/settings_store.h"
#include "services/shell/shell_fakes.h"

namespace corvelo::testing {

class ShellTestBase : public ::testing::Test {
 protected:
  ShellTestBase() {
    SettingsStore::useFileForTesting(dir / "settings.json");
    ProxyService::resetForTesting();
    ProxyService::instance().setMessenger(&host.appMessenger());
    SystemTrayEventBus::resetForTesting();
    ServiceRegistry::resetForTesting();
  }
  ~ShellTestBase() override {
    try {
      auto store = runUntilDone(SettingsStore::shared());
      runUntilDone(store->flush());
    } catch (...) {
    }
    SettingsStore::useFileForTesting({});
    ProxyService::resetForTesting();
    ServiceRegistry::resetForTesting();
  }

  VirtualTime time;
  TempDir dir;
  FakeProxyHost host;
  FakeWindowFacility window;
  FakeTrayFacility tray;
};

}  // namespace corvelo::testing
