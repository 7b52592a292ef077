#pragma once

#include <string>

#include <nlohmann/json.hpp>

#include "lib/core/async/cancel_token.h"
#include "lib/core/async/scheduler.h"
#include "lib/core/async/task.h"

namespace corvelo {

// The text shown for one route: the address (`ip`, "Unknown" when missing) and, when the
// answer names a country, the location on a line of its own, country first for a Chinese
// user and last for everyone else. Throws std::runtime_error when `ip` is there but is not
// a text.
std::string ipAddressText(const nlohmann::json& answer, bool chineseUser);

// What the IP lookup found: the public address on the direct route and, while the local
// proxy runs, the one seen through it.
struct IpLookupResult {
  enum class Verdict {
    None,         // the proxy does not run: nothing to compare
    SameAddress,  // both routes leave from the same place: the proxy is not in use
    GlobalMode,
    SmartMode,
  };

  bool proxyRunning = false;
  bool globalMode = true;
  std::string directText;
  std::string proxyText;
  std::string error;  // the failure's description; empty when the lookup succeeded

  bool failed() const { return !error.empty(); }
  Verdict verdict() const;
};

class IpLookup {
 public:
  // Each request is bounded, so a silent service ends in an error instead of a wait.
  static constexpr Duration kTimeLimit = std::chrono::seconds(15);
  static constexpr const char* kProxyFailure = "Failed to get proxy IP";

  // The direct lookup of `getipurldefault`, then, while the proxy runs, `getipurlsimple`
  // through the local proxy. Never throws: a failure is the result's error.
  static Task<IpLookupResult> lookUp(bool proxyRunning, CancelToken cancel);

 private:
  static Task<std::string> direct(std::string url, bool chineseUser, CancelToken cancel);
  static Task<std::string> throughProxy(std::string url, bool chineseUser, CancelToken cancel);
};

}  // namespace corvelo
