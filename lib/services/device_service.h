#pragma once

#include <chrono>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "lib/core/async/task.h"
#include "lib/services/backend/distribution_info.h"
#include "lib/services/backend/rpc_client.h"

namespace corvelo {

// Finds the machine's public address through two IP-echo services and records on the hosted
// backend that this device opened the app while nobody was signed in. Nothing here throws.
class DeviceService {
 public:
  struct Options {
    DistributionInfoPaths distributionPaths;
    std::chrono::milliseconds lookupTimeout{10000};  // each IP-echo look-up
  };

  explicit DeviceService(RpcClient& client);
  DeviceService(RpcClient& client, Options options);

  // The address the first IP-echo service reports, else the second's, else "127.0.0.1".
  Task<std::string> getClientIp();
  // deviceId, platformName, platformLite, isVirtual, isEmulator, appVersion, osVersion.
  Task<nlohmann::ordered_json> getDeviceAndPlatformInfo();
  // The access token: MD5 of the device id and today's UTC date.
  std::string generateToken(const std::string& deviceId) const;
  // The procedure's answer; none on any failure or when it carries an error.
  Task<std::optional<nlohmann::json>> recordDeviceAccess();

 private:
  Task<std::optional<std::string>> lookUpIp(std::string url);

  RpcClient& client_;
  Options options_;
};

// An answer that says nothing: null, an empty text, object or list.
bool isEmptyAnswer(const nlohmann::json& answer);

}  // namespace corvelo
