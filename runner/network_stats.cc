/*
 * Reads the kernel's interface table and the resolver files and turns them into traffic readings,
 * a preferred local IPv4 address and a DNS server list. Traffic readings share one process-wide
 * TrafficHistory holding each interface's last counters and the time of the last system-wide
 * reading. A speed is the counter difference divided by the interval, which getSystemNetworkStats
 * measures and stores. getInterfaceNetworkStats reuses that stored interval without moving the
 * reading time, but it still updates the interface's saved counters. The address is picked by
 * scoring getifaddrs entries, and the DNS list comes from the systemd resolver file, else the
 * classic one, else two fixed fallbacks.
 */
#include "runner/network_stats.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
#include <sys/socket.h>

#include <algorithm>
#include <cctype>
#include <iostream>
#include <set>
#include <sstream>

#include "common/private_files.h"

namespace {

constexpr const char* kNetDevPath = "/proc/net/dev";
constexpr const char* kSystemdResolvPath = "/run/systemd/resolve/resolv.conf";
constexpr const char* kEtcResolvPath = "/etc/resolv.conf";

// Kept for the life of the process; its clock starts when the program is loaded.
TrafficHistory gHistory;

TrafficHistory& history() {
  return gHistory;
}

std::optional<std::string> readWholeFile(const char* path) {
  // The kernel's interface table and the resolver's file are small; anything else is not read.
  constexpr std::size_t kBound = std::size_t{4} << 20;
  std::string text;
  // Any nonzero result reads as nullopt, which every caller treats as an unreadable file.
  if (private_files::readRegularFile(path, text, {kBound}) != 0) return std::nullopt;
  return text;
}

// Only spaces and tabs are trimmed, so "  eth0" gives "eth0"; an all-blank text gives "".
std::string stripBlanks(const std::string& text) {
  size_t begin = text.find_first_not_of(" \t");
  if (begin == std::string::npos) return "";
  size_t end = text.find_last_not_of(" \t");
  return text.substr(begin, end - begin + 1);
}

// Calls `each(name, rest)` for every line after the two header lines.
template <typename F>
void forEachInterfaceLine(const std::string& table, F each) {
  std::istringstream in(table);
  std::string line;
  // Skips at most two header lines; a table with fewer lines gives no calls at all.
  for (int i = 0; i < 2 && std::getline(in, line); ++i) {
  }
  while (std::getline(in, line)) {
    size_t colon = line.find(':');
    // A line without a colon becomes a name with an empty rest, so parseInterfaceNames still lists
    // it.
    std::string name = stripBlanks(colon == std::string::npos ? line : line.substr(0, colon));
    std::string rest = colon == std::string::npos ? std::string() : line.substr(colon + 1);
    // A callback that returns true ends the scan, which is how a counter lookup stops at the first
    // match.
    if (each(name, rest)) return;
  }
}

bool containsAny(const std::string& text, std::initializer_list<const char*> words) {
  return std::any_of(words.begin(), words.end(),
                     [&](const char* word) { return text.find(word) != std::string::npos; });
}

NetworkTraffic interfaceReading(TrafficHistory& state, const std::optional<std::string>& table,
                                const std::string& name, double interval) {
  NetworkTraffic traffic;
  // An unreadable table or an unknown name gives all zeros and leaves the saved counters
  // untouched.
  if (!table) return traffic;
  auto counters = NetworkStats::parseInterfaceCounters(*table, name);
  if (!counters) return traffic;
  traffic.rxBytes = counters->first;
  traffic.txBytes = counters->second;
  auto previous = state.lastStats.find(name);
  // An interface's first reading has no earlier counters and shows zero speed.
  if (previous != state.lastStats.end() && interval > 0) {
    // A counter that went back (the interface was re-created) has no speed to show, rather
    // than the wrapped-around difference.
    auto speed = [interval](uint64_t now, uint64_t before) -> uint64_t {
      if (now < before) return 0;
      // Truncating division, for example (1,500,000 − 1,000,000) / 2.0 s = 250,000 bytes per
      // second.
      return static_cast<uint64_t>(static_cast<double>(now - before) / interval);
    };
    traffic.rxSpeed = speed(traffic.rxBytes, previous->second.first);
    traffic.txSpeed = speed(traffic.txBytes, previous->second.second);
  }
  // Saved even when the interval is zero, so the next reading compares against these counters.
  state.lastStats[name] = *counters;
  return traffic;
}

}  // namespace

std::vector<std::string> NetworkStats::parseInterfaceNames(const std::string& table) {
  std::vector<std::string> names;
  forEachInterfaceLine(table, [&](const std::string& name, const std::string&) {
    if (!name.empty()) names.push_back(name);
    return false;
  });
  return names;
}

std::optional<std::pair<uint64_t, uint64_t>> NetworkStats::parseInterfaceCounters(
    const std::string& table, const std::string& name) {
  std::optional<std::pair<uint64_t, uint64_t>> result;
  forEachInterfaceLine(table, [&](const std::string& lineName, const std::string& rest) {
    if (lineName != name) return false;
    // Counters that are missing or not numbers read as 0, as a stream read of them would.
    std::istringstream numbers(rest);
    // The first eight columns are receive counters and the next eight are transmit counters, so
    // index 0 is received bytes and index 8 is transmitted bytes.
    uint64_t values[9] = {};
    for (uint64_t& value : values) {
      // The first value that fails to read and every value after it stay 0.
      if (!(numbers >> value)) {
        value = 0;
        break;
      }
    }
    result = std::make_pair(values[0], values[8]);
    return true;
  });
  return result;
}

bool NetworkStats::isCountedInterface(const std::string& name) {
  for (const char* prefix : {"lo", "docker", "veth", "br-", "tun", "tap"}) {
    // A starts-with test, so "tun0" and "br-1a" are skipped.
    if (name.rfind(prefix, 0) == 0) return false;
  }
  return true;
}

NetworkTraffic NetworkStats::systemReading(
    TrafficHistory& state, const std::function<std::optional<std::string>()>& readTable,
    std::chrono::steady_clock::time_point now) {
  NetworkTraffic total;
  auto names = [&] {
    auto table = readTable();
    return table ? parseInterfaceNames(*table) : std::vector<std::string>{};
  }();
  auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(now - state.lastTime);
  // Milliseconds as seconds, for example 2500 ms gives 2.5. The first reading measures from the
  // time the program was loaded.
  state.interval = static_cast<double>(elapsed.count()) / 1000.0;
  for (const auto& name : names) {
    if (!isCountedInterface(name)) continue;
    // The table is read again for each counted interface.
    NetworkTraffic one = interfaceReading(state, readTable(), name, state.interval);
    total.rxBytes += one.rxBytes;
    total.txBytes += one.txBytes;
    total.rxSpeed += one.rxSpeed;
    total.txSpeed += one.txSpeed;
  }
  // Moved only after all interfaces are read, so the next interval starts at this reading's time.
  state.lastTime = now;
  return total;
}

std::vector<std::string> NetworkStats::getNetworkInterfaces() {
  auto table = readWholeFile(kNetDevPath);
  return table ? parseInterfaceNames(*table) : std::vector<std::string>{};
}

NetworkTraffic NetworkStats::getInterfaceNetworkStats(const std::string& name) {
  TrafficHistory& state = history();
  // Uses the interval of the last system-wide reading. It does not move the reading time.
  return interfaceReading(state, readWholeFile(kNetDevPath), name, state.interval);
}

NetworkTraffic NetworkStats::getSystemNetworkStats() {
  return systemReading(
      history(), [] { return readWholeFile(kNetDevPath); }, std::chrono::steady_clock::now());
}

int NetworkStats::scoreLocalAddress(const LocalAddressCandidate& candidate) {
  int score = 0;
  in_addr parsed{};
  if (inet_pton(AF_INET, candidate.address.c_str(), &parsed) == 1) {
    uint32_t host = ntohl(parsed.s_addr);
    unsigned first = host >> 24, second = (host >> 16) & 0xff;
    bool isPrivate = first == 10 || (first == 172 && second >= 16 && second <= 31) ||
                     (first == 192 && second == 168);
    if (isPrivate) score += 50;
  }
  if (!(candidate.flags & IFF_POINTOPOINT)) score += 30;
  std::string name = candidate.interfaceName;
  std::transform(name.begin(), name.end(), name.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  // After lowercasing, "eth" also matches "ethernet", and the pair adds 15 only once.
  if (containsAny(name, {"ethernet", "eth"})) score += 15;
  if (containsAny(name, {"wlan", "wifi", "wireless"})) score += 10;
  if (containsAny(name, {"virtual", "vmware", "virtualbox", "vbox", "docker", "vpn", "tun"})) {
    score -= 30;
  }
  return score;
}

std::string NetworkStats::chooseLocalAddress(const std::vector<LocalAddressCandidate>& candidates) {
  // Starting at -1 lets a score of zero win. A negative score, such as a public point-to-point
  // "tun0" at −30, can only become the fallback.
  int bestScore = -1;
  std::string best;
  std::string fallback;
  for (const auto& candidate : candidates) {
    if (candidate.address == "127.0.0.1") continue;
    unsigned flags = candidate.flags;
    if (!(flags & IFF_UP) || !(flags & IFF_RUNNING) || (flags & IFF_LOOPBACK)) continue;
    int score = scoreLocalAddress(candidate);
    // A strict comparison keeps the earliest candidate on a tie.
    if (score > bestScore) {
      bestScore = score;
      best = candidate.address;
      // A score of 80 means private and not point-to-point, so the earliest such address is taken
      // at once.
      if (score >= 80) return best;
    }
    if (fallback.empty()) fallback = candidate.address;
  }
  if (!best.empty()) return best;
  return fallback;
}

std::string NetworkStats::GetLocalNetworkIP() {
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) == -1) {
    std::cerr << "getifaddrs failed" << std::endl;
    return "";
  }
  std::vector<LocalAddressCandidate> candidates;
  for (ifaddrs* entry = list; entry; entry = entry->ifa_next) {
    if (!entry->ifa_addr || entry->ifa_addr->sa_family != AF_INET) continue;
    char host[NI_MAXHOST];
    // Only AF_INET entries reach this point, so sockaddr_in is the address's size.
    int status = getnameinfo(entry->ifa_addr, sizeof(sockaddr_in), host, sizeof(host), nullptr, 0,
                             NI_NUMERICHOST);
    if (status != 0) {
      std::cerr << "getnameinfo failed: " << gai_strerror(status) << std::endl;
      continue;
    }
    candidates.push_back({entry->ifa_name ? entry->ifa_name : "", host, entry->ifa_flags});
  }
  freeifaddrs(list);
  return chooseLocalAddress(candidates);
}

void NetworkStats::parseNameservers(const std::string& resolvConf, std::vector<std::string>& into) {
  std::istringstream in(resolvConf);
  std::string line;
  while (std::getline(in, line)) {
    // A starts-with test, so indented or commented-out lines are skipped. A line with no second
    // word adds nothing.
    if (line.rfind("nameserver", 0) != 0) continue;
    std::istringstream words(line);
    std::string keyword, address;
    words >> keyword;
    if (words >> address) into.push_back(address);
  }
}

std::vector<std::string> NetworkStats::chooseDNSServers(
    const std::optional<std::string>& systemdResolv, const std::optional<std::string>& etcResolv) {
  std::vector<std::string> found;
  if (systemdResolv) parseNameservers(*systemdResolv, found);
  // The classic file counts only when the systemd file names no server.
  if (found.empty() && etcResolv) parseNameservers(*etcResolv, found);
  if (found.empty()) found = {"8.8.8.8", "8.8.4.4"};
  std::set<std::string> unique(found.begin(), found.end());
  return {unique.begin(), unique.end()};
}

std::vector<std::string> NetworkStats::GetDNSServers() {
  auto systemdResolv = readWholeFile(kSystemdResolvPath);
  // The classic file is read only when the first names no server.
  std::vector<std::string> first;
  // This parse only decides whether to read the classic file; chooseDNSServers parses the systemd
  // text again.
  if (systemdResolv) parseNameservers(*systemdResolv, first);
  return chooseDNSServers(systemdResolv,
                          first.empty() ? readWholeFile(kEtcResolvPath) : std::nullopt);
}

std::string NetworkStats::joinDNSServers(const std::vector<std::string>& servers) {
  std::string joined;
  for (size_t i = 0; i < servers.size(); ++i) {
    if (i) joined += '\n';
    joined += servers[i];
  }
  return joined;
}
