#pragma once
// The three built-in rule lists, compiled into the library from resource/rules at build time,
// so that they are there whatever the installation holds.

#include <string_view>

namespace corvelo::proxy_core {

std::string_view aiServicesRuleText();    // ai_services.txt
std::string_view defaultProxyRuleText();  // default_proxy.txt
std::string_view adBlockingRuleText();    // ad_blocking.txt

}  // namespace corvelo::proxy_core
