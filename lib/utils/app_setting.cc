/*
 * Provides typed async accessors over the shared SettingsStore. Each getter awaits the store,
 * looks up the key, converts the value with the setting_value helpers, and falls back to the
 * caller's default. Setters report success as a bool. Encrypted strings pass through AES256 with
 * the device ID as the key text. Most calls turn a store failure into the default or false, but
 * isConfigExist and the string-list calls let it reach the caller.
 */
#include "lib/utils/app_setting.h"

#include <exception>

#include "lib/utils/aes256.h"
#include "lib/utils/common_util.h"
#include "lib/utils/settings_store.h"

namespace corvelo {
namespace {

// The stored value, or nothing when the key is absent or the store cannot be opened.
Task<std::optional<SettingValue>> lookup(std::string key) {
  // Exceptions from opening the store and from find are both swallowed here, so callers only see a
  // value or nothing.
  try {
    auto store = co_await SettingsStore::shared();
    if (const SettingValue* value = store->find(key)) co_return *value;
  } catch (const std::exception&) {
    // Opening failures were reported by the store; readers fall back to their default.
  }
  co_return std::nullopt;
}

Task<bool> store(std::string key, SettingValue value) {
  try {
    auto settings = co_await SettingsStore::shared();
    // Both the opening and the write happen inside the try, so a throw from either becomes false.
    co_return co_await settings->set(std::move(key), std::move(value));
  } catch (const std::exception&) {
    co_return false;
  }
}

}  // namespace

Task<std::string> AppSetting::getUserStringConfig(std::string key, std::string defaultValue) {
  auto value = co_await lookup(std::move(key));
  // asText is applied to whatever type is stored, so a key written as a number or bool still reads
  // back as text.
  co_return value ? setting_value::asText(*value) : defaultValue;
}

Task<bool> AppSetting::setUserStringConfig(std::string key, std::string value) {
  co_return co_await store(std::move(key), std::move(value));
}

Task<bool> AppSetting::setUserStringConfigs(
    std::vector<std::pair<std::string, std::string>> pairs) {
  std::vector<std::pair<std::string, SettingValue>> entries;
  entries.reserve(pairs.size());
  // The strings are moved in as SettingValue entries, so the caller's pairs are left emptied.
  for (auto& [key, value] : pairs) entries.emplace_back(std::move(key), std::move(value));
  try {
    auto settings = co_await SettingsStore::shared();
    co_return co_await settings->setAll(std::move(entries));
  } catch (const std::exception&) {
    co_return false;
  }
}

Task<int64_t> AppSetting::getUserIntConfig(std::string key, int64_t defaultValue) {
  auto value = co_await lookup(std::move(key));
  if (!value) co_return defaultValue;
  // A stored value that asInt cannot read gives the default, just as a missing key does.
  co_return setting_value::asInt(*value).value_or(defaultValue);
}

Task<bool> AppSetting::setUserIntConfig(std::string key, int64_t value) {
  co_return co_await store(std::move(key), value);
}

Task<bool> AppSetting::getUserBoolConfig(std::string key, bool defaultValue) {
  auto value = co_await lookup(std::move(key));
  if (!value) co_return defaultValue;
  // As with integers, a value that asBool cannot read falls back to the default.
  co_return setting_value::asBool(*value).value_or(defaultValue);
}

Task<bool> AppSetting::setUserBoolConfig(std::string key, bool value) {
  co_return co_await store(std::move(key), value);
}

Task<bool> AppSetting::removeUserConfig(std::string key) {
  try {
    auto settings = co_await SettingsStore::shared();
    co_return co_await settings->remove(std::move(key));
  } catch (const std::exception&) {
    co_return false;
  }
}

Task<bool> AppSetting::isConfigExist(std::string key) {
  // Not wrapped in try, so a failure to open the store reaches the caller rather than reading as
  // false.
  auto settings = co_await SettingsStore::shared();
  co_return settings->contains(key);
}

Task<StringList> AppSetting::getUserStringListConfig(StringList defaultValue) {
  co_return co_await getUserStringListConfig(kShareFoldersKey, std::move(defaultValue));
}

Task<StringList> AppSetting::getUserStringListConfig(std::string key, StringList defaultValue) {
  auto settings = co_await SettingsStore::shared();
  const SettingValue* value = settings->find(key);
  // The remote configuration may have written any key as text: another type is no list.
  if (const auto* list = value ? std::get_if<StringList>(value) : nullptr) co_return *list;
  co_return defaultValue;
}

Task<bool> AppSetting::setUserStringListConfig(StringList value) {
  co_return co_await setUserStringListConfig(kShareFoldersKey, std::move(value));
}

Task<bool> AppSetting::setUserStringListConfig(std::string key, StringList value) {
  auto settings = co_await SettingsStore::shared();
  // Like the getter, this has no catch, so a failure to open or write the store propagates.
  co_return co_await settings->set(std::move(key), std::move(value));
}

Task<std::string> AppSetting::getUserEncStringConfig(std::string key, std::string defaultValue) {
  try {
    auto value = co_await lookup(std::move(key));
    if (!value) co_return defaultValue;
    // The device ID is the key text, cut or padded to 32 bytes by AES256.
    std::string deviceId = co_await CommonUtil::getDeviceId();
    // When decryption fails, this returns "" rather than defaultValue, because decryptFromBase64
    // reports failure by returning "" instead of throwing.
    co_return AES256::decryptFromBase64(deviceId, setting_value::asText(*value));
  } catch (const std::exception&) {
    co_return defaultValue;
  }
}

Task<bool> AppSetting::setUserEncStringConfig(std::string key, std::string value) {
  try {
    std::string deviceId = co_await CommonUtil::getDeviceId();
    // When encryption fails, encryptToBase64 returns "", and that "" is what gets stored.
    co_return co_await store(std::move(key), AES256::encryptToBase64(deviceId, value));
  } catch (const std::exception&) {
    co_return false;
  }
}

}  // namespace corvelo
