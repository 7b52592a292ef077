/*
 * Answers the folders, device id, version and relay URL the app asks for, mostly as tasks that
 * move file-system work off the caller's thread through offload. The device-information object and
 * the random draw live in function-local statics, and each can be replaced by a test setter.
 * getProxyUrl reads and writes its choice through AppSetting, so the first call's draw holds for
 * later calls.
 */
#include "lib/utils/common_util.h"

#include <atomic>
#include <memory>
#include <random>

#include "lib/core/app_version.h"
#include "lib/core/async/offload.h"
#include "lib/core/async/scheduler.h"
#include "lib/core/deployment.h"
#include "lib/utils/app_setting.h"
#include "lib/utils/linux_device_info.h"
#include "lib/utils/private_paths.h"
#include "lib/utils/proxy_core/config_writer.h"
#include "lib/utils/standard_folders.h"

namespace corvelo {
namespace {

std::filesystem::path& machineIdFile() {
  static std::filesystem::path file = "/etc/machine-id";
  return file;
}

// Created at first use, like the platform's facility it stands for.
std::shared_ptr<LinuxDeviceInfo>& deviceInfo() {
  static std::shared_ptr<LinuxDeviceInfo> info;
  // Built lazily from whatever file machineIdFile() names at that moment; the test setter resets
  // the pointer so that the next call builds one on the new file.
  if (!info) info = std::make_shared<LinuxDeviceInfo>(machineIdFile());
  return info;
}

std::function<size_t(size_t)>& randomDrawOverride() {
  static std::function<size_t(size_t)> draw;
  return draw;
}

size_t drawIndex(size_t count) {
  if (auto& draw = randomDrawOverride()) return draw(count);
  static std::mt19937_64 generator{std::random_device{}()};
  // From getProxyUrl, count is at least 1 because its split always yields an entry; with 4 entries
  // the draw is 0 to 3.
  return std::uniform_int_distribution<size_t>(0, count - 1)(generator);
}

std::string trim(const std::string& s) {
  const char* space = " \t\r\n\v\f";
  size_t first = s.find_first_not_of(space);
  if (first == std::string::npos) return "";
  return s.substr(first, s.find_last_not_of(space) - first + 1);
}

}  // namespace

Task<std::string> CommonUtil::getSupportFilePathDir() {
  auto folder = StandardFolders::applicationSupport();
  // The first use in a process also narrows what earlier versions left readable by others.
  static std::atomic<bool> tightened{false};
  auto create = [folder] {
    makePrivateFolder(folder);
    // The exchange lets narrowTree run in at most one create job per process, even when two calls
    // overlap.
    if (!tightened.exchange(true))
      private_files::narrowTree(folder.string(), {std::string(proxy_core::kPacFile)});
  };
  co_await offload(std::move(create));
  co_return folder.string();
}

Task<std::string> CommonUtil::getTempFilePathDir() {
  co_return StandardFolders::temporary().string();
}

Task<std::string> CommonUtil::getResourcePathDir() {
  auto folder = co_await offload([] { return StandardFolders::executableFolder(); });
  co_return (folder / "data" / "Resource").string();
}

Task<std::string> CommonUtil::getDeviceId() {
  auto info = deviceInfo();
  auto id = co_await info->machineId();
  // The fallback is not stored, so each call without an id reads the clock again.
  if (id) co_return *id;
  co_return std::to_string(wallNowMillis());
}

Task<std::string> CommonUtil::getAppVersion() {
  co_return appVersion();
}

std::string CommonUtil::defaultProxyUrls() {
  std::string url = deploymentString("aiRelayBaseUrl");
  return url + ";" + url + ";" + url + ";" + url;
}

Task<std::string> CommonUtil::getProxyUrl() {
  std::string urls = co_await AppSetting::getUserStringConfig("proxy_urls", defaultProxyUrls());
  std::vector<std::string> entries;
  for (size_t start = 0;;) {
    size_t end = urls.find(';', start);
    // With end at npos, substr takes the rest: "a;b" gives "a" and "b", and an empty text gives
    // one empty entry.
    entries.push_back(urls.substr(start, end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  int64_t index = co_await AppSetting::getUserIntConfig("proxyurl_index", -1);
  // The default -1, a negative stored value, or an index left from a longer list all draw afresh
  // and store the new index.
  if (index < 0 || static_cast<size_t>(index) >= entries.size()) {
    index = static_cast<int64_t>(drawIndex(entries.size()));
    co_await AppSetting::setUserIntConfig("proxyurl_index", index);
  }
  co_return trim(entries[static_cast<size_t>(index)]);
}

void CommonUtil::setMachineIdFileForTesting(std::filesystem::path file) {
  machineIdFile() = std::move(file);
  deviceInfo().reset();
}

void CommonUtil::setRandomIndexForTesting(std::function<size_t(size_t)> draw) {
  randomDrawOverride() = std::move(draw);
}

}  // namespace corvelo
