/*
 * Each default is looked up in the deployment values under a fixed key on every call; this code
 * keeps no copy.
 */
#include "lib/utils/proxy_core/proxy_core_defaults.h"

#include "lib/core/deployment.h"

namespace corvelo::proxy_core {

std::string ProxyCoreDefaults::srvdomains() {
  return deploymentString("netSrvDomains");
}
std::string ProxyCoreDefaults::defSDKDomain() {
  return deploymentString("netDefSDKDomain");
}
std::string ProxyCoreDefaults::baseRuleDomain() {
  return deploymentString("netBaseRuleDomain");
}
std::vector<std::string> ProxyCoreDefaults::systemHeadDomains() {
  return deploymentStrings("netSystemHeadDomains");
}

}  // namespace corvelo::proxy_core
