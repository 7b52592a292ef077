#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace corvelo {

// One address of one network interface, in its usual text form.
struct InterfaceAddress {
  std::string interfaceName;
  std::string address;
};

// True when the text is a whole number from 16 to 31.
bool isInRange16To31(std::string_view text);
// 10.x, 192.168.x and 172.16-31.x.
bool isPrivateIpv4(std::string_view address);
bool isIpv6Text(std::string_view address);

// Whether any IPv4 address is neither private nor link-local (169.254.).
bool hasPublicIpv4(const std::vector<InterfaceAddress>& listing);
// The private IPv4 address equal to `preferred`, else the last private one, else "127.0.0.1".
std::string pickLocalIpv4(const std::vector<InterfaceAddress>& listing, std::string_view preferred);
// How good an address is as the share host (higher is better).
int shareHostScore(const InterfaceAddress& entry);
// Every address, best first; equal scores keep their listing order.
std::vector<std::string> rankAddresses(const std::vector<InterfaceAddress>& listing);

}  // namespace corvelo
