/*
 * Holds the accelerator settings form's values and moves them between the settings file, the
 * secret store, the validation rules and a running proxy. loadSettings awaits every stored value,
 * then writes them into values, the address list and the selection, and calls onChanged. The page
 * edits values and calls saveSettings, which validates, writes each field, stores the password,
 * asks the proxy to restart and reports one outcome through onNotice. Both coroutines take a
 * lifetime token first and check it after their awaits before touching members again.
 */
#include "lib/screens/accelerator_settings/accelerator_settings.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <limits>

#include "lib/core/secret_store.h"
#include "lib/utils/app_setting.h"
#include "lib/utils/proxy_core/text_split.h"
#include "lib/utils/app_translations.h"
#include "lib/utils/network_devices.h"

namespace corvelo {
namespace {

std::string trimmedText(const std::string& text) {
  return std::string(proxy_core::trimWhiteSpace(text));
}

// Prefix of the message keys validate returns; each check's key is appended to it.
constexpr const char* kErrors = "network_acceleration.accelerator_settings.error.";

// Both bounds are inclusive: 1024 and 65535 pass, 1023 and 65536 fail.
bool inRange(int64_t port) {
  return port >= AcceleratorSettings::kMinPort && port <= AcceleratorSettings::kMaxPort;
}

}  // namespace

AcceleratorSettings::AcceleratorSettings(PageServices services) : services_(std::move(services)) {}

// Ending the lifetime makes the tokens held by suspended loadSettings or saveSettings test false,
// so their checks after the awaits return without touching this object.
AcceleratorSettings::~AcceleratorSettings() {
  lifetime_.end();
}

void AcceleratorSettings::changed() {
  if (onChanged) onChanged();
}

void AcceleratorSettings::selectShareAddress(const std::string& address) {
  selectedShareAddress_ = address;
}

// Only an optional leading minus followed by digits counts, after trimming. " 8080 " gives 8080,
// "-5" gives -5, which validate then rejects. "80a", "+80" and a lone "-" give defaultPort.
int64_t AcceleratorSettings::portOf(const std::string& text, int64_t defaultPort) {
  std::string digits = trimmedText(text);
  if (digits.empty()) return defaultPort;
  size_t start = digits[0] == '-' ? 1 : 0;
  if (start == digits.size() ||
      !std::all_of(digits.begin() + start, digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return defaultPort;
  int64_t value = 0;
  auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  // An integer too large for any port is out of range, not "no integer".
  if (error == std::errc::result_out_of_range) return std::numeric_limits<int64_t>::max();
  return value;
}

// Ports are parsed with their defaults, so an empty field validates as its default. The first
// failing entry wins: http "80" with socks "80" reports http_port_range, not http_socks_same.
// Credential lengths are of trimmed text in bytes, so "ab " counts 2 and fails.
std::optional<std::string> AcceleratorSettings::validate(const Values& v) {
  int64_t http = portOf(v.httpPort, kDefaultHttpPort);
  int64_t socks = portOf(v.socksPort, kDefaultSocksPort);
  int64_t share = portOf(v.sharePort, kDefaultSharePort);
  bool sharing = v.sharingEnabled;
  bool auth = sharing && v.authRequired;
  struct Check {
    bool failed;
    const char* key;
  };
  const Check checks[] = {
      {!inRange(http), "http_port_range"},
      {!inRange(socks), "socks_port_range"},
      {sharing && !inRange(share), "share_port_range"},
      {http == socks, "http_socks_same"},
      {sharing && http == share, "http_share_same"},
      {sharing && socks == share, "socks_share_same"},
      {auth && trimmedText(v.shareUser).size() < kMinCredentialLength, "username_length"},
      {auth && trimmedText(v.sharePassword).size() < kMinCredentialLength, "password_length"},
  };
  for (const Check& check : checks)
    if (check.failed) return std::string(kErrors) + check.key;
  return std::nullopt;
}

Task<void> AcceleratorSettings::loadSettings() {
  LifetimeToken alive = lifetime_.token();
  int64_t http = co_await AppSetting::getUserIntConfig("httpPort", kDefaultHttpPort);
  int64_t socks = co_await AppSetting::getUserIntConfig("socksPort", kDefaultSocksPort);
  bool isPublic = co_await NetworkDeviceService::isPublicIpAddress();
  bool sharing = false, auth = false;
  // For a public address, sharing and auth stay false whatever the settings file holds.
  if (!isPublic) {
    sharing = co_await AppSetting::getUserBoolConfig("enableSharing", false);
    auth = co_await AppSetting::getUserBoolConfig("requireAuth", false);
  }
  int64_t share = co_await AppSetting::getUserIntConfig("sharePort", kDefaultSharePort);
  std::string user = co_await AppSetting::getUserStringConfig("shareUser", "");
  std::string password = co_await loadSharePassword();
  bool usePac = co_await AppSetting::getUserBoolConfig("usePac", true);
  std::vector<std::string> addresses = co_await NetworkDeviceService::getAllLocalIpAddresses();
  // Falls back to loopback so that front() below always has an element.
  if (addresses.empty()) addresses.push_back("127.0.0.1");
  std::string proposed = co_await NetworkDeviceService::getCanUseLocalIpAddress();
  // After the awaits the object may be gone; the token says whether members may still be written.
  if (!alive) co_return;
  values.httpPort = std::to_string(http);
  values.socksPort = std::to_string(socks);
  values.sharePort = std::to_string(share);
  values.shareUser = user;
  values.sharePassword = password;
  values.sharingEnabled = sharing;
  values.authRequired = auth;
  values.usePac = usePac;
  publicAddress_ = isPublic;
  // The proposed address is selected only if it is listed; otherwise the first listed address is.
  bool listed = std::find(addresses.begin(), addresses.end(), proposed) != addresses.end();
  selectedShareAddress_ = listed ? proposed : addresses.front();
  localAddresses_ = std::move(addresses);
  // values, addresses and selection are all set before onChanged, so the view reads a complete
  // state.
  changed();
}

// The secret store's item; else a password an earlier version left in the settings file,
// which moves into the secret store (and out of the file once it is kept there).
Task<std::string> AcceleratorSettings::loadSharePassword() {
  SecretStore& secrets = defaultSecretStore();
  SecretStore::Lookup found = co_await secrets.lookup(kSharePasswordKey);
  if (found.status == SecretStore::Status::Found) co_return found.secret;
  bool legacy = co_await AppSetting::isConfigExist(kSharePasswordKey);
  if (!legacy) co_return "";
  std::string password = co_await AppSetting::getUserStringConfig(kSharePasswordKey, "");
  // Only a definite NotFound moves the password into the store. Any other status leaves the
  // settings file's copy in place and just returns it.
  if (found.status == SecretStore::Status::NotFound) {
    bool kept = co_await secrets.store(kSharePasswordKey, kSharePasswordLabel, password);
    // The file entry goes only after the store reports the password kept, so a failed store never
    // loses it.
    if (kept) co_await AppSetting::removeUserConfig(kSharePasswordKey);
  }
  co_return password;
}

// An empty password deletes the store's item, and the result of that removal is not checked. A
// non-empty one replaces the item. Whenever kept, the plain-text file entry is removed as well.
Task<bool> AcceleratorSettings::storeSharePassword(std::string password) {
  SecretStore& secrets = defaultSecretStore();
  bool kept = true;  // an empty password has nothing to lose where no store answers
  if (password.empty()) {
    co_await secrets.remove(kSharePasswordKey);
  } else {
    kept = co_await secrets.store(kSharePasswordKey, kSharePasswordLabel, password);
  }
  if (kept) co_await AppSetting::removeUserConfig(kSharePasswordKey);
  co_return kept;
}

Task<bool> AcceleratorSettings::saveSettings() {
  LifetimeToken alive = lifetime_.token();
  // onNotice, the proxy and the values are copied into the coroutine, so the steps after each
  // await use locals, not members of an object that may be gone.
  auto notice = onNotice;
  if (auto error = validate(values)) {
    // A failed check writes nothing, shows its translated message for two seconds and returns
    // false.
    if (notice) notice({tr(*error), std::chrono::seconds(2), PageNotice::Kind::Error});
    co_return false;
  }
  Values v = values;  // the fields as they were when save was pressed
  auto proxy = services_.proxy;
  std::optional<std::string> shareHost = selectedShareAddress_;
  int64_t http = portOf(v.httpPort, kDefaultHttpPort);
  int64_t socks = portOf(v.socksPort, kDefaultSocksPort);
  int64_t share = portOf(v.sharePort, kDefaultSharePort);
  // shareHost is written only when an address has been selected.
  if (shareHost) co_await AppSetting::setUserStringConfig("shareHost", *shareHost);
  co_await AppSetting::setUserIntConfig("httpPort", http);
  co_await AppSetting::setUserIntConfig("socksPort", socks);
  co_await AppSetting::setUserBoolConfig("enableSharing", v.sharingEnabled);
  co_await AppSetting::setUserIntConfig("sharePort", share);
  co_await AppSetting::setUserBoolConfig("requireAuth", v.authRequired);
  // The user and the password are stored trimmed, matching the trimmed lengths validate checked.
  std::string user = trimmedText(v.shareUser);
  co_await AppSetting::setUserStringConfig("shareUser", user);
  std::string password = trimmedText(v.sharePassword);
  bool passwordKept = co_await storeSharePassword(password);
  co_await AppSetting::setUserBoolConfig("usePac", v.usePac);
  // A running proxy starts again with the saved settings; a start that fails (a taken port)
  // is the page's to tell, instead of "saved".
  std::string restartFailure = co_await restartFailureText(proxy);
  // If the object has gone by now, the save still counts as done, but no notice is shown.
  if (!alive) co_return true;
  // Exactly one notice is shown, chosen in order: a restart failure, then a password the store did
  // not keep, then "saved".
  if (!restartFailure.empty()) {
    if (notice) notice({restartFailure, std::chrono::seconds(8), PageNotice::Kind::Error});
  } else if (!passwordKept) {
    // Never fall back on the settings file: the password would lie there in plain text.
    if (notice) notice({tr("network_acceleration.accelerator_settings.error.password_not_stored"),
                        std::chrono::seconds(4), PageNotice::Kind::Error});
  } else if (notice) {
    notice({tr("network_acceleration.accelerator_settings.settings_saved")});
  }
  co_return true;
}

}  // namespace corvelo
