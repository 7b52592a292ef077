#pragma once
// The preferences store behind AppSetting: the settings file held in memory. A write changes
// the memory copy at once, so every later read sees it, and is persisted off the UI thread;
// writes that come while a file write is running are gathered into the next one.

#include <coroutine>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lib/core/async/task.h"
#include "lib/utils/settings_file.h"

namespace corvelo {

class SettingsStore : public std::enable_shared_from_this<SettingsStore> {
 public:
  SettingsStore(std::filesystem::path file, SettingsMap values);
  SettingsStore(const SettingsStore&) = delete;
  SettingsStore& operator=(const SettingsStore&) = delete;

  // The process's store, opened at first use ("settings.json" in the application-support
  // folder, read off the UI thread). Concurrent first calls share the one opening; when the
  // opening fails, this throws and the next call tries again.
  static Task<std::shared_ptr<SettingsStore>> shared();

  // Tests: the next shared() opens this file afresh (an empty path: the normal file again).
  static void useFileForTesting(std::filesystem::path file);

  const SettingValue* find(std::string_view key) const;
  bool contains(std::string_view key) const { return find(key) != nullptr; }

  // Stores the value at once; completes with whether the file write that holds it succeeded.
  Task<bool> set(std::string key, SettingValue value);
  // Stores every entry at once (a later entry of a key wins) with one file write, and none
  // when every value is already stored as it is; completes with whether that write succeeded.
  Task<bool> setAll(std::vector<std::pair<std::string, SettingValue>> entries);

  // Removes the key at once (nothing when it is absent); completes like set().
  Task<bool> remove(std::string key);

  // Completes when every write made so far is on disk: whether the last file write succeeded.
  Task<bool> flush();

  const std::filesystem::path& file() const { return file_; }
  // How many times the file was written (the coalescing is measured by it).
  uint64_t fileWrites() const { return fileWrites_; }

 private:
  struct Waiter;
  class PersistedAwaiter;

  // Counts the change made to the memory copy and completes when a file write holds it.
  Task<bool> persistChange();
  static Task<void> persistLoop(std::shared_ptr<SettingsStore> self);
  void startPersisting();
  void resolve(uint64_t generation, bool ok);

  std::filesystem::path file_;
  SettingsMap values_;
  uint64_t generation_ = 0;  // bumped by every write
  uint64_t persisted_ = 0;   // the generation the last file write held
  bool lastOk_ = true;
  bool writing_ = false;
  uint64_t fileWrites_ = 0;
  std::vector<Waiter*> waiters_;
};

}  // namespace corvelo
