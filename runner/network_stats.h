#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

// One reading of traffic counters: totals since the interface came up and speeds over the
// interval since the previous reading.
struct NetworkTraffic {
  uint64_t rxBytes = 0;
  uint64_t txBytes = 0;
  uint64_t rxSpeed = 0;
  uint64_t txSpeed = 0;
};

// One IPv4 address of the machine, as getifaddrs lists it, already in numeric text.
struct LocalAddressCandidate {
  std::string interfaceName;
  std::string address;
  unsigned int flags = 0;  // IFF_* flags of the interface
};

// The counters of the previous reading, kept between readings.
struct TrafficHistory {
  std::map<std::string, std::pair<uint64_t, uint64_t>> lastStats;
  std::chrono::steady_clock::time_point lastTime = std::chrono::steady_clock::now();
  // Seconds between the previous reading and the one in progress.
  double interval = 0;
};

// Reads the machine's network state: traffic over the real interfaces, the preferred local
// IPv4 address and the configured DNS servers. Static members only; the production paths are
// the fixed system files, while the parsing and scoring below work on given text so that they
// can be checked against fixture tables.
class NetworkStats {
 public:
  static std::vector<std::string> getNetworkInterfaces();
  // One interface within the current system-wide reading (uses its interval).
  static NetworkTraffic getInterfaceNetworkStats(const std::string& name);
  static NetworkTraffic getSystemNetworkStats();
  // Dotted decimal, or "" when the machine has no usable IPv4 address.
  static std::string GetLocalNetworkIP();
  // Sorted, without duplicates; the two public fallbacks when no resolver file names any.
  static std::vector<std::string> GetDNSServers();

  // --- Pure parts, over given inputs ---

  // Interface names of a /proc/net/dev table, in its order.
  static std::vector<std::string> parseInterfaceNames(const std::string& table);
  // Received and transmitted bytes of the first line named exactly `name`.
  static std::optional<std::pair<uint64_t, uint64_t>> parseInterfaceCounters(
      const std::string& table, const std::string& name);
  // False for the loopback, container, bridge and tunnel prefixes.
  static bool isCountedInterface(const std::string& name);
  // A system-wide reading: `readTable` is called once for the names and once more per counted
  // interface (nullopt: the table cannot be read); `now` is this reading's time.
  static NetworkTraffic systemReading(TrafficHistory& history,
                                      const std::function<std::optional<std::string>()>& readTable,
                                      std::chrono::steady_clock::time_point now);

  // The score of one candidate (private, not point-to-point, interface-name words).
  static int scoreLocalAddress(const LocalAddressCandidate& candidate);
  // Picks the preferred address from candidates in the system's order.
  static std::string chooseLocalAddress(const std::vector<LocalAddressCandidate>& candidates);

  // Adds the second word of every line that begins with "nameserver".
  static void parseNameservers(const std::string& resolvConf, std::vector<std::string>& into);
  // The servers from the systemd resolver file, else the classic one, else the fallbacks;
  // nullopt stands for a file that cannot be opened.
  static std::vector<std::string> chooseDNSServers(const std::optional<std::string>& systemdResolv,
                                                   const std::optional<std::string>& etcResolv);
  // "\n"-joined, no trailing newline.
  static std::string joinDNSServers(const std::vector<std::string>& servers);
};
