/*
 * Each AI test gets settings in settings.json inside its own temporary folder and runs on virtual
 * time. On teardown the shared store is flushed and the redirection cleared, so no state carries
 * over to the next test.
 */
#pragma once
// A fresh app state for each AI test: settings in a temporary folder and virtual time.

#include <gtest/gtest.h>

#include "fixtures/temp_dir.h"
#include "lib/core/async/run_until_done.h"
#include "lib/utils/app_setting.h"
#include "lib/utils/settings_store.h"

namespace corvelo::testing {

class AITestBase : public ::testing::Test {
 protected:
  AITestBase() { SettingsStore::useFileForTesting(dir.path() / "settings.json"); }
  ~AITestBase() override {
    // A failed flush is swallowed because the destructor must not throw.
    try {
      runUntilDone(runUntilDone(SettingsStore::shared())->flush());
    } catch (...) {
    }
    // An empty path ends the redirection.
    SettingsStore::useFileForTesting({});
  }

  void setString(const std::string& key, const std::string& value) {
    runUntilDone(AppSetting::setUserStringConfig(key, value));
  }
  void setBool(const std::string& key, bool value) {
    runUntilDone(AppSetting::setUserBoolConfig(key, value));
  }
  void setInt(const std::string& key, int64_t value) {
    runUntilDone(AppSetting::setUserIntConfig(key, value));
  }

  TempDir dir;
  VirtualTime time;
};

}  // namespace corvelo::testing
