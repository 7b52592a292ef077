#pragma once

#include <functional>
#include <string>
#include <vector>

#include "lib/core/async/task.h"
#include "lib/utils/network_address_rules.h"

namespace corvelo {

// This machine's addresses as the sharing options of the local proxy need them.
class NetworkDeviceService {
 public:
  static bool isInRange16To31(const std::string& text) { return corvelo::isInRange16To31(text); }
  static Task<bool> isPublicIpAddress();
  static Task<std::string> getLocalIpAddress(std::string preferred);
  static Task<std::string> getCanUseLocalIpAddress();
  static Task<std::vector<std::string>> getAllLocalIpAddresses();

  // Every address of every interface without loopback and link-local ones, in listing order;
  // IPv4 only when asked. Throws std::runtime_error when the system cannot list them.
  using Lister = std::function<std::vector<InterfaceAddress>(bool ipv4Only)>;
  static std::vector<InterfaceAddress> listSystemInterfaces(bool ipv4Only);
  // Tests: feed listings as data (an empty function: the system's listing again).
  static void setListerForTesting(Lister lister);
};

}  // namespace corvelo
