#include <gtest/gtest.h>

#include <cstdlib>

#include "fixtures/temp_dir.h"
#include "lib/core/async/run_until_done.h"
#include "lib/services/database_service.h"
#include "lib/utils/app_setting.h"
#include "lib/utils/settings_store.h"

namespace corvelo {
namespace {

// The store over the app's own support folder and settings store, both in a temporary folder.
class StoreAppEnvironment : public ::testing::Test {
 protected:
  StoreAppEnvironment() {
    if (const char* old = std::getenv("XDG_DATA_HOME")) oldDataHome_ = old;
    setenv("XDG_DATA_HOME", dir_.path().c_str(), 1);
    SettingsStore::useFileForTesting(dir_ / "settings.json");
  }
  ~StoreAppEnvironment() override {
    try {
      runUntilDone(runUntilDone(SettingsStore::shared())->flush());
    } catch (...) {
    }
    SettingsStore::useFileForTesting({});
    if (oldDataHome_)
      setenv("XDG_DATA_HOME", oldDataHome_->c_str(), 1);
    else
      unsetenv("XDG_DATA_HOME");
  }

  testing::TempDir dir_;
  std::optional<std::string> oldDataHome_;
};

TEST_F(StoreAppEnvironment, FirstStartUsesTheSupportFolderAndTheSettingsStore) {
  DatabaseService service(DatabaseEnvironment::app());
  runUntilDone(service.initialize());
  EXPECT_TRUE(std::filesystem::is_regular_file(dir_.path() / "com.corvelo.corvelo" / "corvelo" /
                                               "conversations" / "Default.covdata"));
  EXPECT_EQ(runUntilDone(AppSetting::getUserStringConfig("last_notebook_id", "none")), "Default");
  EXPECT_EQ(runUntilDone(service.getNotebooks()).size(), 1u);
}

}  // namespace
}  // namespace corvelo
