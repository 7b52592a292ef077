#include "lib/utils/network_devices.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "network_test_base.h"

namespace corvelo {
namespace {

class NetworkDevicesTest : public testing::NetworkTestBase {
 protected:
  // Clearing the lister here keeps one test's fake listing from reaching later tests.
  ~NetworkDevicesTest() override { NetworkDeviceService::setListerForTesting({}); }
  // Feeds a listing; records how often and for which family it was asked.
  void feed(std::vector<InterfaceAddress> listing) {
    // listing is captured by value so the lambda holds its own copy after feed returns; this is
    // captured for the call counter.
    NetworkDeviceService::setListerForTesting([this, listing](bool ipv4Only) {
      ++listings_;
      std::vector<InterfaceAddress> out;
      for (const auto& a : listing)
        if (!ipv4Only || a.address.find(':') == std::string::npos) out.push_back(a);
      return out;
    });
  }
  void failListing() {
    NetworkDeviceService::setListerForTesting(
        [](bool) -> std::vector<InterfaceAddress> { throw std::runtime_error("no listing"); });
  }
  int listings_ = 0;
};

TEST_F(NetworkDevicesTest, PublicAddress) {
  feed({{"eth0", "169.254.10.10"}});
  EXPECT_FALSE(runUntilDone(NetworkDeviceService::isPublicIpAddress()));
  feed({{"eth0", "100.64.0.1"}});
  EXPECT_TRUE(runUntilDone(NetworkDeviceService::isPublicIpAddress()));
  feed({{"eth0", "2001:db8::1"}});
  EXPECT_FALSE(runUntilDone(NetworkDeviceService::isPublicIpAddress()));
  failListing();
  // A throwing lister makes isPublicIpAddress resolve to false.
  EXPECT_FALSE(runUntilDone(NetworkDeviceService::isPublicIpAddress()));
}

TEST_F(NetworkDevicesTest, LocalAddress) {
  feed({{"eth0", "10.0.0.5"}, {"wlan0", "192.168.1.20"}});
  EXPECT_EQ(runUntilDone(NetworkDeviceService::getLocalIpAddress("192.168.1.20")), "192.168.1.20");
  // An unlisted preferred address falls back to the listed 192.168 address.
  EXPECT_EQ(runUntilDone(NetworkDeviceService::getLocalIpAddress("10.9.9.9")), "192.168.1.20");
  feed({{"eth0", "2001:db8::1"}, {"eth0", "2001:db8::2"}});
  EXPECT_EQ(runUntilDone(NetworkDeviceService::getLocalIpAddress("")), "127.0.0.1");
  // Unlike getLocalIpAddress, getAllLocalIpAddresses keeps IPv6 addresses.
  EXPECT_EQ(runUntilDone(NetworkDeviceService::getAllLocalIpAddresses()),
            (std::vector<std::string>{"2001:db8::1", "2001:db8::2"}));
  failListing();
  // With a failing listing, both queries answer with loopback only.
  EXPECT_EQ(runUntilDone(NetworkDeviceService::getLocalIpAddress("10.0.0.5")), "127.0.0.1");
  EXPECT_EQ(runUntilDone(NetworkDeviceService::getAllLocalIpAddresses()),
            std::vector<std::string>{"127.0.0.1"});
}

TEST_F(NetworkDevicesTest, ShareHostChoice) {
  feed({{"eth0", "10.0.0.5"}, {"wlan0", "192.168.1.20"}});
  EXPECT_EQ(runUntilDone(NetworkDeviceService::getCanUseLocalIpAddress()), "127.0.0.1");
  EXPECT_EQ(listings_, 0) << "sharing off: no listing";
  setBool("enableSharing", true);
  setString("shareHost", "10.0.0.5");
  // With sharing on, the configured shareHost is returned when the listing holds it.
  EXPECT_EQ(runUntilDone(NetworkDeviceService::getCanUseLocalIpAddress()), "10.0.0.5");
  feed({{"eth0", "10.0.0.5"}, {"eth1", "8.8.4.4"}});
  EXPECT_EQ(runUntilDone(NetworkDeviceService::getCanUseLocalIpAddress()), "127.0.0.1")
      << "a public address turns sharing off";
  // The full list still holds the public address; only the share-host choice refuses it.
  EXPECT_EQ(runUntilDone(NetworkDeviceService::getAllLocalIpAddresses()),
            (std::vector<std::string>{"10.0.0.5", "8.8.4.4"}));
}

TEST_F(NetworkDevicesTest, SystemListingHasNoLoopback) {
  // Reads the real interfaces, so only exclusions are checked: no loopback or link-local address
  // in either family, and no colon in the IPv4-only listing.
  for (const auto& a : NetworkDeviceService::listSystemInterfaces(false)) {
    EXPECT_FALSE(a.address.starts_with("127.")) << a.interfaceName;
    EXPECT_NE(a.address, "::1");
    EXPECT_FALSE(a.address.starts_with("169.254.")) << a.interfaceName;
    EXPECT_FALSE(a.address.starts_with("fe80:")) << a.interfaceName;
  }
  for (const auto& a : NetworkDeviceService::listSystemInterfaces(true))
    EXPECT_EQ(a.address.find(':'), std::string::npos);
}

}  // namespace
}  // namespace corvelo
