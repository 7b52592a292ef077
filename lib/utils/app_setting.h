#pragma once
// Typed reads with a default and typed writes of the app's settings. Readers accept values of
// other types as the store's leniency rules say (the remote configuration writes every pair as
// text) and never fail; writers answer whether the store persisted the value.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "lib/core/async/task.h"
#include "lib/utils/setting_value.h"

namespace corvelo {

class AppSetting {
 public:
  // The one list setting: the media server's shared folders.
  static constexpr const char* kShareFoldersKey = "server_share_folders";

  static Task<std::string> getUserStringConfig(std::string key, std::string defaultValue);
  static Task<bool> setUserStringConfig(std::string key, std::string value);
  // Many text values as one change of the store: one file write, none when nothing changes.
  static Task<bool> setUserStringConfigs(std::vector<std::pair<std::string, std::string>> pairs);
  static Task<int64_t> getUserIntConfig(std::string key, int64_t defaultValue);
  static Task<bool> setUserIntConfig(std::string key, int64_t value);
  static Task<bool> getUserBoolConfig(std::string key, bool defaultValue);
  static Task<bool> setUserBoolConfig(std::string key, bool value);

  // Removes the key; answers whether the store persisted the removal (true when absent).
  static Task<bool> removeUserConfig(std::string key);

  // Whether the store holds the key, whatever its type. Fails when the store cannot be opened.
  static Task<bool> isConfigExist(std::string key);

  // The list under `server_share_folders` (or `key`); the default when nothing or a value of
  // another type is stored. Fails when the store cannot be opened.
  static Task<StringList> getUserStringListConfig(StringList defaultValue);
  static Task<StringList> getUserStringListConfig(std::string key, StringList defaultValue);
  static Task<bool> setUserStringListConfig(StringList value);
  static Task<bool> setUserStringListConfig(std::string key, StringList value);

  // AES-256-CBC text under the device id as key text. A stored value that does not decrypt
  // reads as "" (not the default).
  static Task<std::string> getUserEncStringConfig(std::string key, std::string defaultValue);
  static Task<bool> setUserEncStringConfig(std::string key, std::string value);
};

}  // namespace corvelo
