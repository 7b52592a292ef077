/*
 * Checks the pure address rules used on interface listings: private IPv4 detection, whether any
 * public IPv4 exists, which local IPv4 to use, a score for each interface, and a stable ranking of
 * addresses.
 */
#include "lib/utils/network_address_rules.h"

#include <gtest/gtest.h>

namespace corvelo {
namespace {

TEST(NetworkAddressRules, PrivateRanges) {
  for (const char* a : {"10.0.0.5", "192.168.1.20", "172.16.0.1", "172.20.5.9", "172.31.0.1"})
    EXPECT_TRUE(isPrivateIpv4(a)) << a;
  for (const char* a : {"172.2.3.4", "172.200.1.1", "172.32.0.1", "172.15.0.1", "100.64.0.1",
                        "11.0.0.1", "192.169.0.1", "172."})
    EXPECT_FALSE(isPrivateIpv4(a)) << a;
  // Only decimal text counts; a non-digit or an empty string is out of range.
  EXPECT_TRUE(isInRange16To31("16"));
  EXPECT_TRUE(isInRange16To31("31"));
  EXPECT_FALSE(isInRange16To31("15"));
  EXPECT_FALSE(isInRange16To31("32"));
  EXPECT_FALSE(isInRange16To31("2x"));
  EXPECT_FALSE(isInRange16To31(""));
}

TEST(NetworkAddressRules, PublicAddress) {
  EXPECT_FALSE(hasPublicIpv4({}));
  EXPECT_FALSE(hasPublicIpv4({{"eth0", "169.254.10.10"}}));
  EXPECT_TRUE(hasPublicIpv4({{"eth0", "100.64.0.1"}}));
  EXPECT_FALSE(hasPublicIpv4({{"eth0", "192.168.1.2"}, {"eth0", "2001:db8::1"}}));
}

TEST(NetworkAddressRules, LocalAddressChoice) {
  std::vector<InterfaceAddress> listing = {{"eth0", "10.0.0.5"}, {"wlan0", "192.168.1.20"}};
  // A preferred address is returned when it is listed. Otherwise the 192.168 address wins over the
  // 10.x one.
  EXPECT_EQ(pickLocalIpv4(listing, "192.168.1.20"), "192.168.1.20");
  EXPECT_EQ(pickLocalIpv4(listing, "10.0.0.5"), "10.0.0.5");
  EXPECT_EQ(pickLocalIpv4(listing, "192.168.9.9"), "192.168.1.20");
  EXPECT_EQ(pickLocalIpv4({{"eth0", "2001:db8::1"}}, ""), "127.0.0.1");
  EXPECT_EQ(pickLocalIpv4({{"eth0", "8.8.8.8"}}, "8.8.8.8"), "127.0.0.1");
  EXPECT_EQ(pickLocalIpv4({}, ""), "127.0.0.1");
}

TEST(NetworkAddressRules, Scores) {
  struct Case {
    const char* name;
    const char* address;
    int score;
  };
  // The name alone changes the score: eth0 scores 80 and wlan0 70 on the same address. A lo entry
  // is negative, and fe80 gets -100.
  const Case cases[] = {
      {"eth0", "192.168.1.2", 80},      {"wlan0", "192.168.1.2", 70},
      {"docker0", "172.17.0.1", 20},    {"enp3s0", "8.8.8.8", 0},
      {"eth0", "fe80::1", -100},        {"veth1a2b", "172.18.0.1", 80},
      {"lo", "127.0.0.1", -40},         {"VMware Network", "10.1.1.1", 20},
      {"Ethernet vpn", "10.1.1.1", 50}, {"en1", "8.8.8.8", 20},
  };
  for (const auto& c : cases)
    EXPECT_EQ(shareHostScore({c.name, c.address}), c.score) << c.name << " " << c.address;
}

TEST(NetworkAddressRules, RankingIsStable) {
  std::vector<InterfaceAddress> listing = {{"docker0", "172.17.0.1"}, {"eth0", "2001:db8::1"},
                                           {"wlan0", "192.168.1.20"}, {"eth0", "10.0.0.5"},
                                           {"eth1", "10.0.0.6"},      {"wlan0", "2001:db8::2"}};
  EXPECT_EQ(rankAddresses(listing),
            (std::vector<std::string>{"10.0.0.5", "10.0.0.6", "192.168.1.20", "172.17.0.1",
                                      "2001:db8::1", "2001:db8::2"}));
  EXPECT_EQ(rankAddresses({{"eth0", "2001:db8::1"}, {"eth0", "2001:db8::2"}}),
            (std::vector<std::string>{"2001:db8::1", "2001:db8::2"}));
}

}  // namespace
}  // namespace corvelo
