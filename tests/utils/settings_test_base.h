#pragma once
// A fresh settings file for each test, in a temporary folder.

#include <gtest/gtest.h>

#include "fixtures/temp_dir.h"
#include "lib/core/async/run_until_done.h"
#include "lib/utils/settings_store.h"

namespace corvelo::testing {

class SettingsTestBase : public ::testing::Test {
 protected:
  SettingsTestBase() { SettingsStore::useFileForTesting(settingsFile()); }
  ~SettingsTestBase() override {
    // Let pending writes land before the folder goes away.
    try {
      auto store = runUntilDone(SettingsStore::shared());
      runUntilDone(store->flush());
    } catch (...) {
    }
    SettingsStore::useFileForTesting({});
  }

  std::filesystem::path settingsFile() const { return dir / "settings.json"; }
  std::shared_ptr<SettingsStore> store() { return runUntilDone(SettingsStore::shared()); }
  // Drops the open store so the next use reads the file again, as a new process would.
  void restart() {
    runUntilDone(store()->flush());
    SettingsStore::useFileForTesting(settingsFile());
  }

  TempDir dir;
};

}  // namespace corvelo::testing
