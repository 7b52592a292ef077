#pragma once

#include <string>
#include <vector>

namespace corvelo::proxy_core {

// Defaults that name the operator's hosts: deployment values, never literals in the code.
struct ProxyCoreDefaults {
  // `srvdomains`: the operator's domains under which the server hosts live, ";"-joined.
  static std::string srvdomains();
  // `defSDKDomain`: the operator's service domain, sent direct in global mode.
  static std::string defSDKDomain();
  // The operator domain of the base rule of "System.acl".
  static std::string baseRuleDomain();
  // The domains of the default geo-IP, IP-echo and speed-test endpoints, sent through the
  // relay in smart mode.
  static std::vector<std::string> systemHeadDomains();
};

}  // namespace corvelo::proxy_core
