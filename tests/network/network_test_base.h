/*
 * Sets up isolated app state for each network test in the constructor and undoes it in the
 * destructor, and offers helpers that block on async settings calls through runUntilDone. The
 * constructor body runs after the members time and dir exist, so the redirected settings file,
 * XDG_DATA_HOME and TMPDIR all point inside dir. The destructor body runs before those members go
 * away, flushing the shared settings store and then clearing the file, resource and account
 * overrides so later tests see none of this test's state.
 */
#pragma once
// A fresh app state for each test: settings in a temporary file, the support and temporary
// folders in a temporary folder, the built resources, virtual time, and a signed-out account
// service that has finished initialising.

#include <gtest/gtest.h>

#include <stdlib.h>

#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include "fixtures/temp_dir.h"
#include "lib/core/async/run_until_done.h"
#include "lib/utils/app_setting.h"
#include "lib/utils/server_core_manager.h"
#include "lib/utils/settings_store.h"
#include "corvelo_build_paths.h"

namespace corvelo::testing {

class NetworkTestBase : public ::testing::Test {
 protected:
  NetworkTestBase() {
    SettingsStore::useFileForTesting(dir / "settings.json");
    setenv("XDG_DATA_HOME", (dir / "data").c_str(), 1);
    setenv("TMPDIR", (dir / "tmp").c_str(), 1);
    std::filesystem::create_directories(dir / "tmp");
    ServerCoreManager::setResourceDirForTesting(resourceDir());
    signedOut();
  }
  ~NetworkTestBase() override {
    // A failure to reach or flush the store is swallowed, so the overrides below are still
    // cleared.
    try {
      auto store = runUntilDone(SettingsStore::shared());
      runUntilDone(store->flush());
    } catch (...) {
    }
    SettingsStore::useFileForTesting({});
    ServerCoreManager::setResourceDirForTesting({});
    ServerCoreManager::setAccountAccess({});
  }

  static std::filesystem::path resourceDir() {
    return std::filesystem::path(CORVELO_BIN_DIR) / "data" / "Resource";
  }
  std::filesystem::path supportDir() const { return dir / "data" / "com.corvelo.corvelo"; }
  // A missing file leaves the stream without content, so the result is an empty string.
  std::string supportFile(const std::string& name) const {
    std::ifstream in(supportDir() / name, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
  }
  void writeSupportFile(const std::string& name, const std::string& content) const {
    auto path = supportDir() / name;
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << content;
  }

  void signedOut() {
    // The id callback returns nullopt, which the service tests see as a null userid.
    ServerCoreManager::setAccountAccess({[] { return true; }, [] { return std::nullopt; }});
  }
  void signedIn(std::string id) {
    // id is captured by value, so the callback still returns it after this call has ended.
    ServerCoreManager::setAccountAccess(
        {[] { return true; }, [id] { return std::optional<std::string>(id); }});
  }

  void setString(const std::string& key, const std::string& value) {
    ASSERT_TRUE(runUntilDone(AppSetting::setUserStringConfig(key, value)));
  }
  void setBool(const std::string& key, bool value) {
    ASSERT_TRUE(runUntilDone(AppSetting::setUserBoolConfig(key, value)));
  }
  void setInt(const std::string& key, int64_t value) {
    ASSERT_TRUE(runUntilDone(AppSetting::setUserIntConfig(key, value)));
  }
  std::string getString(const std::string& key) {
    // The "<unset>" fallback lets a test tell a missing key from an empty value.
    return runUntilDone(AppSetting::getUserStringConfig(key, "<unset>"));
  }
  bool exists(const std::string& key) { return runUntilDone(AppSetting::isConfigExist(key)); }

  VirtualTime time;
  TempDir dir;
};

}  // namespace corvelo::testing
