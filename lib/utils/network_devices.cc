/*
 * Answers the host's interface addresses for the sharing features. listSystemInterfaces walks
 * getifaddrs, and the task functions run it through offload unless a test lister is set, then
 * apply the rules of network_address_rules. The public tasks turn any listing failure into a
 * loopback answer, and getCanUseLocalIpAddress also consults the enableSharing and shareHost
 * settings.
 */
#include "lib/utils/network_devices.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "lib/core/async/offload.h"
#include "lib/utils/app_setting.h"

namespace corvelo {

namespace {

NetworkDeviceService::Lister& listerOverride() {
  static NetworkDeviceService::Lister lister;
  return lister;
}

Task<std::vector<InterfaceAddress>> listSystem(bool ipv4Only) {
  return offload([ipv4Only] { return NetworkDeviceService::listSystemInterfaces(ipv4Only); });
}

Task<std::vector<InterfaceAddress>> listing(bool ipv4Only) {
  // A test lister runs directly on the calling thread, with no offload.
  if (auto& lister = listerOverride()) co_return lister(ipv4Only);
  std::vector<InterfaceAddress> addresses = co_await listSystem(ipv4Only);
  co_return addresses;
}

bool isLoopbackOrLinkLocal(const sockaddr* address) {
  if (address->sa_family == AF_INET) {
    uint32_t a = ntohl(reinterpret_cast<const sockaddr_in*>(address)->sin_addr.s_addr);
    return (a >> 24) == 127 || (a >> 16) == 0xA9FE;  // 127/8, 169.254/16
  }
  const in6_addr& a = reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr;
  return IN6_IS_ADDR_LOOPBACK(&a) || IN6_IS_ADDR_LINKLOCAL(&a);
}

}  // namespace

std::vector<InterfaceAddress> NetworkDeviceService::listSystemInterfaces(bool ipv4Only) {
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0)
    throw std::runtime_error(std::string("getifaddrs: ") + std::strerror(errno));
  std::vector<InterfaceAddress> out;
  for (ifaddrs* i = list; i; i = i->ifa_next) {
    if (!i->ifa_addr) continue;
    int family = i->ifa_addr->sa_family;
    // ipv4Only keeps AF_INET alone; otherwise AF_INET6 is kept as well, and every other family is
    // skipped.
    if (family != AF_INET && (ipv4Only || family != AF_INET6)) continue;
    // Loopback and link-local addresses never reach the listing, whether the interface flag or the
    // address itself marks them.
    if ((i->ifa_flags & IFF_LOOPBACK) || isLoopbackOrLinkLocal(i->ifa_addr)) continue;
    char text[INET6_ADDRSTRLEN] = {};
    const void* raw =
        family == AF_INET
            ? static_cast<const void*>(&reinterpret_cast<sockaddr_in*>(i->ifa_addr)->sin_addr)
            : static_cast<const void*>(&reinterpret_cast<sockaddr_in6*>(i->ifa_addr)->sin6_addr);
    // An address that cannot be turned into text is dropped rather than failing the whole listing.
    if (!inet_ntop(family, raw, text, sizeof text)) continue;
    out.push_back({i->ifa_name ? i->ifa_name : "", text});
  }
  freeifaddrs(list);
  return out;
}

void NetworkDeviceService::setListerForTesting(Lister lister) {
  listerOverride() = std::move(lister);
}

Task<bool> NetworkDeviceService::isPublicIpAddress() {
  try {
    std::vector<InterfaceAddress> addresses = co_await listing(true);
    co_return hasPublicIpv4(addresses);
  } catch (const std::exception&) {
    co_return false;
  }
}

Task<std::string> NetworkDeviceService::getLocalIpAddress(std::string preferred) {
  try {
    std::vector<InterfaceAddress> addresses = co_await listing(true);
    co_return pickLocalIpv4(addresses, preferred);
  } catch (const std::exception&) {
    co_return "127.0.0.1";
  }
}

Task<std::string> NetworkDeviceService::getCanUseLocalIpAddress() {
  bool sharing = co_await AppSetting::getUserBoolConfig("enableSharing", false);
  // Each gate answers loopback: when sharing is off, or when a public IPv4 address is present.
  if (!sharing) co_return "127.0.0.1";
  bool isPublic = co_await isPublicIpAddress();
  if (isPublic) co_return "127.0.0.1";
  std::string shareHost = co_await AppSetting::getUserStringConfig("shareHost", "127.0.0.1");
  std::string address = co_await getLocalIpAddress(shareHost);
  co_return address;
}

Task<std::vector<std::string>> NetworkDeviceService::getAllLocalIpAddresses() {
  try {
    std::vector<InterfaceAddress> addresses = co_await listing(false);
    co_return rankAddresses(addresses);
  } catch (const std::exception&) {
    co_return std::vector<std::string>{"127.0.0.1"};
  }
}

}  // namespace corvelo
