/*
 * Gathers the device's identity and public address and reports them to the backend's
 * record_device_access procedure. recordDeviceAccess drives the flow: it builds the device
 * description, resolves the address by asking the configured echo URL and, only if that fails, the
 * backup one, then sends both with a token made from the device id. Failures raising
 * std::exception end in an empty optional, not a thrown error. The RpcClient is held by reference,
 * so it must outlive the service.
 */
#include "lib/services/device_service.h"

#include "lib/core/app_version.h"
#include "lib/core/async/offload.h"
#include "lib/core/async/scheduler.h"
#include "lib/core/deployment.h"
#include "lib/core/json_depth.h"
#include "lib/services/backend/backend_http.h"
#include "lib/services/backend/daily_token.h"
#include "lib/utils/app_setting.h"
#include "lib/utils/common_util.h"

namespace corvelo {

using nlohmann::json;
using nlohmann::ordered_json;

// Numbers and booleans never count as empty, so an answer of false or 0 is kept.
bool isEmptyAnswer(const json& answer) {
  if (answer.is_null()) return true;
  if (answer.is_string()) return answer.get<std::string>().empty();
  if (answer.is_object() || answer.is_array()) return answer.empty();
  return false;
}

DeviceService::DeviceService(RpcClient& client) : DeviceService(client, Options{}) {}

DeviceService::DeviceService(RpcClient& client, Options options)
    : client_(client), options_(std::move(options)) {}

// The one timeout bounds both the connection and the whole request, 10000 ms each by default. Only
// a 200 answer whose JSON object has a string "ip" yields an address; anything else gives none.
Task<std::optional<std::string>> DeviceService::lookUpIp(std::string url) {
  try {
    BackendHttpRequest r;
    r.url = url;
    r.timeout = options_.lookupTimeout;
    r.connectTimeout = options_.lookupTimeout;
    auto resp = co_await sendBackendHttp(std::move(r));
    if (resp.status != 200) co_return std::nullopt;
    json body = parseBoundedJson(resp.body);
    if (body.is_object() && body.contains("ip") && body["ip"].is_string())
      co_return body["ip"].get<std::string>();
  } catch (const std::exception&) {
    // Unreachable, too slow or not a URL: the next service is asked.
  }
  co_return std::nullopt;
}

Task<std::string> DeviceService::getClientIp() {
  // One after the other: the backup is asked only when the first has failed.
  std::string simpleDefault = deploymentString("ipEchoUrl");
  // A user setting overrides the deployment's default URL.
  std::string simple = co_await AppSetting::getUserStringConfig("getipurlsimple", simpleDefault);
  std::optional<std::string> ip = co_await lookUpIp(simple);
  if (ip) co_return *ip;
  std::string backupDefault = deploymentString("deviceGeoIpUrl");
  std::string backup = co_await AppSetting::getUserStringConfig("getipurlbackup", backupDefault);
  ip = co_await lookUpIp(backup);
  if (ip) co_return *ip;
  // With both services failed the record still goes ahead, carrying the loopback address.
  co_return "127.0.0.1";
}

Task<ordered_json> DeviceService::getDeviceAndPlatformInfo() {
  std::string deviceId = co_await CommonUtil::getDeviceId();
  // Named, not a temporary: GCC 12 mishandles temporaries with captures in co_await.
  auto readNames = [paths = options_.distributionPaths] { return readDistributionInfo(paths); };
  // The distribution files are read on the offload pool, keeping file reads off the main loop.
  DistributionInfo distribution = co_await offload(std::move(readNames));
  // With no pretty name, platformName becomes "Linux Linux".
  std::string os = distribution.prettyName.value_or("Linux");
  ordered_json map;
  map["deviceId"] = deviceId;
  map["platformName"] = "Linux " + os;
  map["platformLite"] = "Linux";
  map["isVirtual"] = false;
  map["isEmulator"] = false;
  map["appVersion"] = appVersion();
  map["osVersion"] = os;
  co_return map;
}

std::string DeviceService::generateToken(const std::string& deviceId) const {
  return deviceAccessToken(deviceId, wallNow());
}

Task<std::optional<json>> DeviceService::recordDeviceAccess() {
  try {
    ordered_json info = co_await getDeviceAndPlatformInfo();
    std::string ip = co_await getClientIp();
    std::string deviceId = info["deviceId"];
    ordered_json params;
    params["p_device_id"] = deviceId;
    params["p_token"] = generateToken(deviceId);
    params["p_first_access_ip"] = ip;
    params["p_last_access_ip"] = ip;
    params["p_app_version"] = info["appVersion"];
    params["p_platform"] = info["platformName"];
    params["p_is_virtual"] = false;
    params["p_is_emulator"] = false;
    json answer;
    try {
      answer = co_await client_.rpc("record_device_access", std::move(params));
    } catch (const std::exception&) {
      // This makes a failed RPC call and an empty answer take the same path below.
      answer = nullptr;  // a failed call counts as an empty answer
    }
    if (isEmptyAnswer(answer)) co_return std::nullopt;
    // An "error" field that is null or "" still lets the answer through; {"error":"x"} does not.
    if (answer.is_object() && answer.contains("error") && !isEmptyAnswer(answer["error"]))
      co_return std::nullopt;
    co_return answer;
  } catch (const std::exception&) {
    co_return std::nullopt;
  }
}

}  // namespace corvelo
