#pragma once
// Folders, device identity, version and platform, and the choice of the operator's AI relay.

#include <cstddef>
#include <filesystem>
#include <functional>
#include <string>

#include "lib/core/async/task.h"

namespace corvelo {

class CommonUtil {
 public:
  // The per-user application folder ($XDG_DATA_HOME or ~/.local/share, then
  // "com.corvelo.corvelo"), created when missing. Fails when the platform names no such folder.
  static Task<std::string> getSupportFilePathDir();
  static Task<std::string> getTempFilePathDir();
  // "data/Resource" beside the running executable.
  static Task<std::string> getResourcePathDir();
  // The machine id; where the machine has none, the current time in epoch milliseconds.
  static Task<std::string> getDeviceId();
  static Task<std::string> getAppVersion();
  static std::string getPlatform() { return "Linux"; }
  // One AI relay base URL of `proxy_urls`, chosen at random once and kept in `proxyurl_index`.
  static Task<std::string> getProxyUrl();

  // The default of `proxy_urls`: the deployment's relay base URL four times, joined by ";".
  static std::string defaultProxyUrls();

  // Tests: read the machine id from another file (the next getDeviceId reads it afresh).
  static void setMachineIdFileForTesting(std::filesystem::path file);
  // Tests: replace the random draw; it gets the number of entries and answers an index below it.
  // An empty function restores the seeded generator.
  static void setRandomIndexForTesting(std::function<size_t(size_t)> draw);
};

}  // namespace corvelo
