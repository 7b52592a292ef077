/*
 * Classifies interface addresses by their text alone, parsing no numbers beyond the 172 octet:
 * IPv6 is any text containing a colon, and private IPv4 is a prefix match. The listing helpers
 * build on these checks to test for a public address, pick a local one, and rank all of them for
 * the share host.
 */
#include "lib/utils/network_address_rules.h"

#include <algorithm>
#include <charconv>

namespace corvelo {

namespace {

bool startsWith(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

bool contains(std::string_view text, std::string_view part) {
  return text.find(part) != std::string_view::npos;
}

std::string lowerCase(std::string_view text) {
  std::string lower(text);
  for (char& c : lower)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return lower;
}

}  // namespace

bool isInRange16To31(std::string_view text) {
  int value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The whole text must be the number: "20" passes, while "20a", "" and "+20" fail.
  if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return false;
  return value >= 16 && value <= 31;
}

bool isIpv6Text(std::string_view address) {
  return contains(address, ":");
}

bool isPrivateIpv4(std::string_view address) {
  if (startsWith(address, "10.") || startsWith(address, "192.168.")) return true;
  if (!startsWith(address, "172.")) return false;
  std::string_view rest = address.substr(4);
  return isInRange16To31(rest.substr(0, rest.find('.')));
}

bool hasPublicIpv4(const std::vector<InterfaceAddress>& listing) {
  for (const auto& entry : listing) {
    if (isIpv6Text(entry.address)) continue;
    if (!isPrivateIpv4(entry.address) && !startsWith(entry.address, "169.254.")) return true;
  }
  return false;
}

std::string pickLocalIpv4(const std::vector<InterfaceAddress>& listing,
                          std::string_view preferred) {
  std::string last;
  for (const auto& entry : listing) {
    if (isIpv6Text(entry.address) || !isPrivateIpv4(entry.address)) continue;
    // A listed match of preferred ends the scan; otherwise the last private address seen wins.
    if (entry.address == preferred) return entry.address;
    last = entry.address;
  }
  return last.empty() ? "127.0.0.1" : last;
}

int shareHostScore(const InterfaceAddress& entry) {
  if (isIpv6Text(entry.address)) return -100;
  int score = isPrivateIpv4(entry.address) ? 50 : 0;
  if (entry.address == "127.0.0.1") score -= 40;
  std::string name = lowerCase(entry.interfaceName);
  auto any = [&name](std::initializer_list<std::string_view> parts) {
    return std::any_of(parts.begin(), parts.end(),
                       [&name](std::string_view p) { return contains(name, p); });
  };
  if (any({"eth", "ethernet", "en0"})) score += 30;
  if (any({"wlan", "wifi", "wi-fi", "wireless", "en1"})) score += 20;
  if (any({"virtual", "vethernet", "vmware", "vbox", "docker", "vpn"})) score -= 30;
  return score;
}

std::vector<std::string> rankAddresses(const std::vector<InterfaceAddress>& listing) {
  std::vector<std::pair<int, std::string>> scored;
  scored.reserve(listing.size());
  for (const auto& entry : listing) scored.emplace_back(shareHostScore(entry), entry.address);
  std::stable_sort(scored.begin(), scored.end(),
                   [](const auto& a, const auto& b) { return a.first > b.first; });
  std::vector<std::string> addresses;
  for (auto& [score, address] : scored) addresses.push_back(std::move(address));
  return addresses;
}

}  // namespace corvelo
