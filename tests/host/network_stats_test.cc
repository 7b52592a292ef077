/*
 * Checks how NetworkStats reads the /proc/net/dev table, filters interfaces by name, and turns
 * byte counters into speeds through a TrafficHistory carried between readings. It also checks how
 * local IPv4 addresses are scored and chosen, and how DNS servers are picked and joined. Most
 * tests pass table text and clock times in directly through FakeTable and explicit time points, so
 * every count and speed can be worked out by hand. A few tests read the real machine and check
 * only the shape of what comes back.
 */
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <net/if.h>

#include <algorithm>

#include "runner/network_stats.h"

using namespace std::chrono_literals;

namespace {

// The two header lines of the table. The parsers skip the first two lines whatever they hold, so
// this text only has to take up those two lines.
const char* kHeader =
    "Inter-|   Receive                                                |  Transmit\n"
    " face |bytes    packets errs drop fifo frame compressed multicast|bytes    packets errs "
    "drop fifo colls carrier compressed\n";

// One /proc/net/dev line: the 1st and 9th numbers are the byte counters.
std::string line(const std::string& name, uint64_t rx, uint64_t tx) {
  // Received bytes come first and transmitted bytes come after seven zeros, making them the 9th
  // number. The packet fields 10 and 20 are nonzero so that a parser picking the wrong field gives
  // a wrong total.
  return "  " + name + ": " + std::to_string(rx) + " 10 0 0 0 0 0 0 " + std::to_string(tx) +
         " 20 0 0 0 0 0 0\n";
}

// Hands systemReading the current value of text and counts each call. Tests change text between
// readings. The lambda captures this, so the table must outlive every use of the reader.
struct FakeTable {
  std::optional<std::string> text;
  int reads = 0;
  std::function<std::optional<std::string>()> reader() {
    return [this] {
      ++reads;
      return text;
    };
  }
};

}  // namespace

TEST(NetworkStatsParse, NamesInTableOrderStrippedAndWithoutEmptyOnes) {
  // This covers a name with leading whitespace and a space before its colon (trimmed to "eth0"), a
  // blank line (dropped), and a line with no colon, which is kept whole as "nocolon".
  std::string table = std::string(kHeader) + line("lo", 1, 2) + "\t eth0 : 1 2 3\n" + "   \n" +
                      "nocolon\n" + line("wlan0", 5, 6);
  EXPECT_EQ(NetworkStats::parseInterfaceNames(table),
            (std::vector<std::string>{"lo", "eth0", "nocolon", "wlan0"}));
  EXPECT_TRUE(NetworkStats::parseInterfaceNames("").empty());
  // The two header lines are skipped whatever they hold.
  EXPECT_EQ(NetworkStats::parseInterfaceNames("a: 1\nb: 2\nc: 3\n"),
            (std::vector<std::string>{"c"}));
}

TEST(NetworkStatsParse, CountersAreTheFirstAndNinthNumbers) {
  // Both values are above 2^32, so the counters must be parsed as 64-bit numbers.
  std::string table =
      std::string(kHeader) + line("eth0", 123456789012ULL, 987654321098ULL) + line("eth1", 7, 8);
  auto eth0 = NetworkStats::parseInterfaceCounters(table, "eth0");
  ASSERT_TRUE(eth0);
  EXPECT_EQ(eth0->first, 123456789012ULL);
  EXPECT_EQ(eth0->second, 987654321098ULL);
  // "eth" is a prefix of "eth0" but must not match: the whole name has to be equal.
  EXPECT_FALSE(NetworkStats::parseInterfaceCounters(table, "eth"));
  EXPECT_FALSE(NetworkStats::parseInterfaceCounters(table, "wlan0"));
}

TEST(NetworkStatsParse, MalformedCountersReadAsZeroWithoutCrash) {
  // In each case the interface is found, but there are fewer than nine numbers, or a non-number
  // stops the parse before the ninth. So tx reads as 0, even where a 9 follows the "a".
  for (const char* rest : {"", " x y z", " 5", " 5 1 2 3", " 5 a 1 1 1 1 1 1 9"}) {
    std::string table = std::string(kHeader) + "eth0:" + rest + "\n";
    auto counters = NetworkStats::parseInterfaceCounters(table, "eth0");
    ASSERT_TRUE(counters) << rest;
    EXPECT_EQ(counters->second, 0u) << rest;
  }
  // Numbers read before the line runs out still count: rx is 5 although tx is missing.
  auto partial = NetworkStats::parseInterfaceCounters(std::string(kHeader) + "eth0: 5 1\n", "eth0");
  EXPECT_EQ(partial->first, 5u);
}

// Only the start of the name is matched, and case matters. "lowpan0" is excluded by the "lo"
// prefix, while "Lo", "xtun0" and "br0" (which lacks the dash of "br-") are counted.
TEST(NetworkStatsParse, ExcludedInterfacePrefixes) {
  struct Case {
    const char* name;
    bool counted;
  } cases[] = {{"lo", false},   {"docker0", false}, {"veth1a2b", false}, {"br-1234", false},
               {"tun0", false}, {"tap0", false},    {"lowpan0", false},  {"enp3s0", true},
               {"wg0", true},   {"eth0", true},     {"wlan0", true},     {"Lo", true},
               {"br0", true},   {"xtun0", true}};
  for (const auto& c : cases)
    EXPECT_EQ(NetworkStats::isCountedInterface(c.name), c.counted) << c.name;
}

TEST(NetworkStatsReading, FirstReadingHasNoSpeedsThenSpeedsOverTheInterval) {
  TrafficHistory history;
  auto start = std::chrono::steady_clock::now();
  history.lastTime = start;
  FakeTable table{std::string(kHeader) + line("lo", 999, 999) + line("eth0", 1000, 500) +
                  line("docker0", 77, 77) + line("wlan0", 3000, 100)};

  // Counted: eth0 and wlan0, giving rx 1000+3000=4000 and tx 500+100=600. There are no earlier
  // counts in history, so both speeds are 0.
  NetworkTraffic first = NetworkStats::systemReading(history, table.reader(), start + 1s);
  EXPECT_EQ(first.rxBytes, 4000u);
  EXPECT_EQ(first.txBytes, 600u);
  EXPECT_EQ(first.rxSpeed, 0u);
  EXPECT_EQ(first.txSpeed, 0u);
  // Once for the names, once per counted interface.
  EXPECT_EQ(table.reads, 3);

  table.text = std::string(kHeader) + line("lo", 5000, 5000) + line("eth0", 3000, 1500) +
               line("docker0", 9000, 9000) + line("wlan0", 7000, 300);
  // The interval runs from lastTime at 1s to 3s, which is 2 s. rx deltas are 2000 (eth0) and 4000
  // (wlan0), so the speed is 6000/2=3000. tx deltas are 1000 and 200, giving 600.
  NetworkTraffic second = NetworkStats::systemReading(history, table.reader(), start + 3s);
  EXPECT_EQ(second.rxBytes, 10000u);
  EXPECT_EQ(second.txBytes, 1800u);
  EXPECT_EQ(second.rxSpeed, (2000u + 4000u) / 2);
  EXPECT_EQ(second.txSpeed, (1000u + 200u) / 2);
  EXPECT_EQ(history.lastTime, start + 3s);
  // Excluded interfaces are not kept in history, even though they appear in the table.
  EXPECT_EQ(history.lastStats.count("docker0"), 0u);
  EXPECT_EQ(history.lastStats.count("lo"), 0u);
}

TEST(NetworkStatsReading, IntervalIsCutToWholeMillisecondsAndSpeedsTruncated) {
  TrafficHistory history;
  auto start = std::chrono::steady_clock::now();
  history.lastTime = start;
  FakeTable table{std::string(kHeader) + line("eth0", 0, 0)};
  NetworkStats::systemReading(history, table.reader(), start + 1ms);
  table.text = std::string(kHeader) + line("eth0", 1000, 10);
  // 1500.9 ms count as 1.5 s.
  auto reading = NetworkStats::systemReading(history, table.reader(), start + 1ms + 1500ms + 900us);
  // 1000 bytes over 1.5 s is 666.67, truncated to 666. 10 bytes over 1.5 s is 6.67, truncated to
  // 6.
  EXPECT_EQ(reading.rxSpeed, 666u);
  EXPECT_EQ(reading.txSpeed, 6u);
}

TEST(NetworkStatsReading, ZeroIntervalOrAResetCounterGivesNoSpeed) {
  TrafficHistory history;
  auto start = std::chrono::steady_clock::now();
  history.lastTime = start;
  FakeTable table{std::string(kHeader) + line("eth0", 5000, 5000)};
  NetworkStats::systemReading(history, table.reader(), start + 1s);
  table.text = std::string(kHeader) + line("eth0", 9000, 9000);
  // 500 µs truncates to 0 ms. The speed is then 0 rather than the result of dividing by zero.
  auto same = NetworkStats::systemReading(history, table.reader(), start + 1s + 500us);
  EXPECT_EQ(same.rxSpeed, 0u);
  // The interface came back with fresh counters: no wrapped-around speed.
  table.text = std::string(kHeader) + line("eth0", 100, 9500);
  // rx dropped from 9000 to 100, so it counts as a reset: speed 0, and the total shows the new
  // 100. tx speed 500 comes from 9500−9000 over about a second. This shows the zero-interval
  // reading still stored its counts.
  auto reset = NetworkStats::systemReading(history, table.reader(), start + 2s);
  EXPECT_EQ(reset.rxSpeed, 0u);
  EXPECT_EQ(reset.txSpeed, 500u);
  EXPECT_EQ(reset.rxBytes, 100u);
}

TEST(NetworkStatsReading, UnreadableOrEmptyTableGivesZeros) {
  TrafficHistory history;
  auto now = std::chrono::steady_clock::now();
  FakeTable missing{std::nullopt};
  // A reader that returns nothing gives all zeros. The later garbage table is checked only for
  // finishing without a crash.
  auto reading = NetworkStats::systemReading(history, missing.reader(), now);
  EXPECT_EQ(reading.rxBytes + reading.txBytes + reading.rxSpeed + reading.txSpeed, 0u);
  FakeTable onlyExcluded{std::string(kHeader) + line("lo", 5, 5)};
  reading = NetworkStats::systemReading(history, onlyExcluded.reader(), now + 1s);
  EXPECT_EQ(reading.rxBytes + reading.txBytes, 0u);
  FakeTable garbage{std::string("\x01\x02\n\n:::\n\xff: 1 2\n")};
  NetworkStats::systemReading(history, garbage.reader(), now + 2s);
}

TEST(NetworkStatsReading, TheRealTableIsReadable) {
  // The machine always has at least the loopback interface.
  auto names = NetworkStats::getNetworkInterfaces();
  // This reads the real table, so it checks only that "lo" appears.
  EXPECT_NE(std::find(names.begin(), names.end(), "lo"), names.end());
  NetworkStats::getSystemNetworkStats();
  auto second = NetworkStats::getSystemNetworkStats();
  (void)second;
}

// The range edges are tested here. 172.16–172.31 and 192.168 score as private, while 172.15,
// 172.32 and 192.169 fall to the public 30.
TEST(LocalAddress, Scores) {
  const unsigned upRunning = IFF_UP | IFF_RUNNING;
  struct Case {
    LocalAddressCandidate candidate;
    int score;
  } cases[] = {
      {{"eth0", "192.168.1.5", upRunning}, 95},
      {{"wlan0", "10.0.0.7", upRunning}, 90},
      {{"docker0", "172.17.0.1", upRunning}, 50},
      {{"tun0", "10.8.0.2", upRunning | IFF_POINTOPOINT}, 20},
      {{"enp3s0", "8.8.8.8", upRunning}, 30},
      {{"ppp0", "100.64.0.1", upRunning | IFF_POINTOPOINT}, 0},
      {{"vpn0", "100.64.0.1", upRunning | IFF_POINTOPOINT}, -30},
      {{"VirtualBox Host", "172.16.0.1", upRunning}, 50},
      {{"Ethernet 2", "172.31.255.1", upRunning}, 95},
      {{"x", "172.32.0.1", upRunning}, 30},
      {{"x", "172.15.0.1", upRunning}, 30},
      {{"x", "192.169.0.1", upRunning}, 30},
      {{"WiFi", "11.0.0.1", upRunning}, 40},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(NetworkStats::scoreLocalAddress(c.candidate), c.score)
        << c.candidate.interfaceName << " " << c.candidate.address;
  }
}

// The highest score wins, and on a tie the earlier candidate stays. A candidate is skipped if it
// has the loopback flag or lacks either UP or RUNNING. Zero beats a negative score, and if every
// score is negative the first candidate is still returned. An empty list gives "".
TEST(LocalAddress, Choice) {
  const unsigned ok = IFF_UP | IFF_RUNNING;
  using List = std::vector<LocalAddressCandidate>;
  struct Case {
    const char* what;
    List list;
    const char* expected;
  } cases[] = {
      {"first strong one answered at once",
       {{"eth0", "192.168.1.5", ok}, {"eth1", "192.168.1.6", ok}},
       "192.168.1.5"},
      {"docker beats a point-to-point tunnel",
       {{"docker0", "172.17.0.1", ok}, {"tun0", "10.8.0.2", ok | IFF_POINTOPOINT}},
       "172.17.0.1"},
      {"higher score wins over an earlier one",
       {{"enp0", "8.8.8.8", ok}, {"docker0", "172.17.0.1", ok}},
       "172.17.0.1"},
      {"equal scores keep the first", {{"a", "1.1.1.1", ok}, {"b", "2.2.2.2", ok}}, "1.1.1.1"},
      {"only loopback", {{"lo", "127.0.0.1", ok | IFF_LOOPBACK}}, ""},
      {"loopback flag skipped", {{"lo", "127.0.0.2", ok | IFF_LOOPBACK}}, ""},
      {"down or not running skipped",
       {{"eth0", "192.168.1.5", IFF_UP}, {"eth1", "192.168.1.6", IFF_RUNNING}},
       ""},
      {"every candidate negative gives the first",
       {{"vpn0", "100.64.0.1", ok | IFF_POINTOPOINT}, {"vpn1", "100.64.0.2", ok | IFF_POINTOPOINT}},
       "100.64.0.1"},
      {"zero score is a best",
       {{"vpn0", "100.64.0.1", ok | IFF_POINTOPOINT}, {"ppp0", "100.64.0.9", ok | IFF_POINTOPOINT}},
       "100.64.0.9"},
      {"none", {}, ""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(NetworkStats::chooseLocalAddress(c.list), c.expected) << c.what;
}

TEST(LocalAddress, RealLookupGivesAnIPv4TextOrNothing) {
  // An empty result is allowed. Otherwise the text must parse as IPv4 and must not be loopback.
  std::string address = NetworkStats::GetLocalNetworkIP();
  if (!address.empty()) {
    in_addr parsed;
    EXPECT_EQ(inet_pton(AF_INET, address.c_str(), &parsed), 1) << address;
    EXPECT_NE(address, "127.0.0.1");
  }
}

// The systemd text is used whenever it names at least one server. Otherwise the classic file is
// used, and failing both, the two fallbacks. Only lines starting with "nameserver" at the first
// column count, and only the first word after it is taken. Results are sorted and unique, so "::1"
// sorts after the digits.
TEST(DNSServers, ParsingAndChoice) {
  using Text = std::optional<std::string>;
  using List = std::vector<std::string>;
  struct Case {
    const char* what;
    Text systemd, etc;
    List expected;
  } cases[] = {
      {"systemd file first", "nameserver 10.0.0.53\n", "nameserver 1.1.1.1\n", {"10.0.0.53"}},
      {"classic file when systemd missing", std::nullopt, "nameserver 1.1.1.1\n", {"1.1.1.1"}},
      {"classic file when systemd names none", "# nothing\n", "nameserver 9.9.9.9\n", {"9.9.9.9"}},
      {"fallbacks sorted", "search lan\n", "options x\n", {"8.8.4.4", "8.8.8.8"}},
      {"both missing", std::nullopt, std::nullopt, {"8.8.4.4", "8.8.8.8"}},
      {"comments and indented lines ignored, duplicates once, sorted",
       "#nameserver 4.4.4.4\n  nameserver 5.5.5.5\nnameserver 9.9.9.9\nnameserver\t1.0.0.1 x\n"
       "nameserver 9.9.9.9\nnameserver ::1\n",
       std::nullopt,
       {"1.0.0.1", "9.9.9.9", "::1"}},
      {"a bare keyword adds nothing",
       "nameserver\nnameserver   \n",
       std::nullopt,
       {"8.8.4.4", "8.8.8.8"}},
      {"CRLF lines", "nameserver 7.7.7.7\r\n", std::nullopt, {"7.7.7.7"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(NetworkStats::chooseDNSServers(c.systemd, c.etc), c.expected) << c.what;
  }
}

TEST(DNSServers, JoinedWithNewlinesAndNoTrailingOne) {
  // Servers are separated by newlines, with none after the last. An empty list gives "".
  EXPECT_EQ(NetworkStats::joinDNSServers({"8.8.4.4", "8.8.8.8"}), "8.8.4.4\n8.8.8.8");
  EXPECT_EQ(NetworkStats::joinDNSServers({"1.1.1.1"}), "1.1.1.1");
  EXPECT_EQ(NetworkStats::joinDNSServers({}), "");
  // Because of the fallbacks, the real lookup always yields at least one server.
  EXPECT_FALSE(NetworkStats::GetDNSServers().empty());
}
