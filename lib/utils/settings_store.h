#pragma once
// The preferences store behind AppSetting: the settings file held in memory. A write changes
// the memory copy at once, so every later read sees it, and is persisted off the UI thread;
// writes that come while a file write is running are gathered into the next one.
//
// Nothing the user sets is lost without a word: a file write that fails (a full disk, a
// read-only home) is told once, naming the settings it holds and why, and tried again every
// kRetryInterval until it goes through; the changes stay in memory meanwhile. A settings file
// that cannot be read (its mode, something that is no file at its name) is told at the start
// and never written over: the session starts from the defaults, its changes are kept in
// memory, and once the file reads again they are saved into what it holds.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lib/core/async/task.h"
#include "lib/core/async/timer.h"
#include "lib/utils/settings_file.h"

namespace corvelo {

class SettingsStore : public std::enable_shared_from_this<SettingsStore> {
 public:
  static constexpr std::chrono::seconds kRetryInterval{10};

  // `unreadable`: why the file could not be read ("" when it was).
  SettingsStore(std::filesystem::path file, SettingsMap values, std::string unreadable = "");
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
  // Writes the file once more, now (after a write that failed).
  Task<bool> writeAgain();

  // The settings changed since the last write that went through ("" when none), the first few
  // by name, and why the last write failed.
  std::string unsavedKeysText() const;
  const std::string& lastError() const { return lastError_; }

  const std::filesystem::path& file() const { return file_; }
  // How many times the file was written (the coalescing is measured by it).
  uint64_t fileWrites() const { return fileWrites_; }

 private:
  struct WriteRound;

  // Counts the change made to the memory copy and completes when a file write holds it.
  Task<bool> persistChange();
  // Completes with the result of the first write that holds `generation`.
  Task<bool> persisted(uint64_t generation);
  static Task<void> persistLoop(std::shared_ptr<SettingsStore> self);
  void startPersisting();
  // The file reads again: what it holds, with this session's changes over it.
  void mergeFromFile(SettingsMap stored);
  void noteChanged(const std::string& key);
  void writeFailed(const std::string& error);
  // A write that held every change up to `generation` went through.
  void written(uint64_t generation);

  std::filesystem::path file_;
  SettingsMap values_;
  std::string unreadable_;
  // The keys changed since the last write that went through, each with the generation of the
  // write that holds its last change.
  std::map<std::string, uint64_t, std::less<>> unsavedKeys_;
  bool toldFailure_ = false;
  std::string lastError_;
  Timer retry_;
  uint64_t generation_ = 0;  // bumped by every write
  uint64_t persisted_ = 0;   // the generation the last file write held
  bool lastOk_ = true;
  bool writing_ = false;
  uint64_t fileWrites_ = 0;
  std::shared_ptr<WriteRound> current_;  // the write on its way
  std::shared_ptr<WriteRound> next_;     // the write after it, once anyone waits for it
};

}  // namespace corvelo
