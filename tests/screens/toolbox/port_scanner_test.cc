#include "lib/screens/toolbox/port_scanner/port_scanner.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <memory>
#include <set>

#include "lib/core/async/run_until_done.h"
#include "lib/core/async/timer.h"
#include "lib/core/http/http_types.h"
#include "loopback_socket.h"

namespace corvelo {
namespace {

// Answers after the full limit, "open" for the ports in `open`; counts probes in flight.
class SlowProbe : public LatencyProbe {
 public:
  std::set<int> open;
  std::vector<int> probed;
  std::set<std::string> hosts;
  int inFlight = 0;
  int mostInFlight = 0;

  Task<std::optional<Duration>> measure(std::string host, int port, Duration limit,
                                        CancelToken) override {
    hosts.insert(host);
    probed.push_back(port);
    mostInFlight = std::max(mostInFlight, ++inFlight);
    co_await sleep(limit);
    --inFlight;
    if (open.count(port)) co_return limit;
    co_return std::nullopt;
  }
};

HostResolver fixedResolver(std::vector<std::string> addresses) {
  return [addresses](std::string, CancelToken) -> Task<std::vector<std::string>> {
    co_return addresses;
  };
}

HostResolver fixedResolver(std::string address) {
  return fixedResolver(std::vector<std::string>{std::move(address)});
}

// Fails as the system's resolver does: a name lookup error with the resolver's own text.
HostResolver failingResolver() {
  return [](std::string, CancelToken) -> Task<std::vector<std::string>> {
    throw HttpError(HttpErrorKind::Resolve, "no such host");
    co_return std::vector<std::string>{};
  };
}

// Open only on the given address and port pairs.
class AddressProbe : public LatencyProbe {
 public:
  std::set<std::pair<std::string, int>> open;
  std::vector<std::pair<std::string, int>> probed;

  Task<std::optional<Duration>> measure(std::string host, int port, Duration limit,
                                        CancelToken) override {
    probed.emplace_back(host, port);
    co_await sleep(open.count({host, port}) ? Duration(0) : limit);
    if (open.count({host, port})) co_return Duration(0);
    co_return std::nullopt;
  }
};

TEST(PortScanFormTest, ChecksFieldsInOrder) {
  struct Case {
    PortScanForm form;
    std::string error;  // empty: valid
    int first, last;
  };
  const std::string e = "network_acceleration.port_scanner.errors.";
  const std::string longest = std::string(63, 'a') + "." + std::string(63, 'b') + "." +
                              std::string(63, 'c') + "." + std::string(61, 'd');
  const std::vector<Case> cases{
      {{"  ", "443", "443", false}, e + "empty_host", 0, 0},
      {{"", "x", "y", true}, e + "empty_host", 0, 0},
      {{"h", "0", "10", true}, e + "invalid_start_port", 0, 0},
      {{"h", "65536", "10", true}, e + "invalid_start_port", 0, 0},
      {{"h", "12a", "10", true}, e + "invalid_start_port", 0, 0},
      {{"h", "-5", "10", true}, e + "invalid_start_port", 0, 0},
      {{"h", "", "10", true}, e + "invalid_start_port", 0, 0},
      {{"h", "10", "70000", true}, e + "invalid_end_port", 0, 0},
      {{"h", "10", " ", true}, e + "invalid_end_port", 0, 0},
      {{"h", "20", "10", true}, e + "start_greater_than_end", 0, 0},
      {{" example.org ", " 22 ", "x", false}, "", 22, 22},
      {{"h", "1", "65535", true}, "", 1, 65535},
      {{"h", "80", " 80", true}, "", 80, 80},
      // The longest name a resolver takes, and one character more in the whole or a part.
      {{longest, "80", "", false}, "", 80, 80},
      {{longest + "x", "80", "", false}, e + "host_too_long", 0, 0},
      {{std::string(10000, 'a'), "80", "", false}, e + "host_too_long", 0, 0},
      {{std::string(63, 'a') + ".org", "80", "", false}, "", 80, 80},
      {{std::string(64, 'a') + ".org", "80", "", false}, e + "label_too_long", 0, 0},
      {{"example." + std::string(64, 'a'), "0", "", false}, e + "label_too_long", 0, 0},
  };
  for (const Case& c : cases) {
    std::string error = "stale";
    std::optional<PortScanRequest> request = validatePortScanForm(c.form, &error);
    EXPECT_EQ(error, c.error) << c.form.host << "|" << c.form.startPort << "|" << c.form.endPort;
    ASSERT_EQ(request.has_value(), c.error.empty());
    if (request) {
      EXPECT_EQ(request->first, c.first);
      EXPECT_EQ(request->last, c.last);
      EXPECT_EQ(request->host.find(' '), std::string::npos);
    }
  }
}

TEST(PortScanFormTest, NamesWellKnownServices) {
  const std::vector<std::pair<int, std::string>> cases{
      {22, "SSH"}, {587, "SMTP"}, {8080, "HTTP Proxy"}, {5432, "PostgreSQL"}, {444, ""}};
  for (const auto& [port, name] : cases) EXPECT_EQ(wellKnownService(port), name) << port;
}

TEST(PortScannerTest, KeepsAtMostFiftyInFlightAndListsOpenPortsAscending) {
  VirtualTime time;
  auto probe = std::make_shared<SlowProbe>();
  probe->open = {1150, 1003, 1199, 1075};
  int changes = 0;
  PortScanner scanner(probe, fixedResolver("10.0.0.9"), [&] { ++changes; });
  scanner.start({"scan.example", "1000", "1199", true});
  EXPECT_TRUE(scanner.state().scanning);
  runLoopUntil([&] { return !scanner.state().scanning; });
  EXPECT_TRUE(scanner.state().complete);
  EXPECT_EQ(probe->mostInFlight, PortScanner::kMaxInFlight);
  EXPECT_EQ(probe->probed.size(), 200u);
  EXPECT_EQ(probe->hosts, std::set<std::string>{"10.0.0.9"});
  EXPECT_EQ(scanner.state().openPorts, (std::vector<int>{1003, 1075, 1150, 1199}));
  EXPECT_DOUBLE_EQ(scanner.state().progress(), 1.0);
  EXPECT_EQ(time.elapsed(), 4 * PortScanner::kProbeLimit);
  EXPECT_GT(changes, 200);
}

TEST(PortScannerTest, StopStartsNoNewProbeAndAddsNoPort) {
  VirtualTime time;
  auto probe = std::make_shared<SlowProbe>();
  probe->open = {5, 60};
  PortScanner scanner(probe, fixedResolver("10.0.0.9"), nullptr);
  scanner.start({"h", "1", "120", true});
  runPending();
  ASSERT_EQ(probe->inFlight, PortScanner::kMaxInFlight);
  scanner.stop();
  runLoopUntil([&] { return !scanner.state().scanning; });
  EXPECT_TRUE(scanner.state().complete);
  EXPECT_TRUE(scanner.state().stopRequested);
  EXPECT_EQ(probe->probed.size(), static_cast<size_t>(PortScanner::kMaxInFlight));
  EXPECT_TRUE(scanner.state().openPorts.empty());
  EXPECT_EQ(scanner.state().finished, scanner.state().total);
}

TEST(PortScannerTest, ClosingDuringAScanStopsItWithoutCallingBack) {
  VirtualTime time;
  auto probe = std::make_shared<SlowProbe>();
  int changesAfterClose = 0;
  bool closed = false;
  {
    auto scanner = std::make_unique<PortScanner>(probe, fixedResolver("10.0.0.9"),
                                                 [&] { changesAfterClose += closed; });
    scanner->start({"h", "1", "500", true});
    runPending();
    closed = true;
  }
  runLoopUntil([&] { return probe->inFlight == 0; });
  time.advance(std::chrono::seconds(5));
  EXPECT_EQ(changesAfterClose, 0);
  EXPECT_EQ(probe->probed.size(), static_cast<size_t>(PortScanner::kMaxInFlight));
}

TEST(PortScannerTest, FormFaultShowsAnErrorAndAnUnknownHostFindsNoPort) {
  VirtualTime time;
  auto probe = std::make_shared<SlowProbe>();
  std::vector<std::string> events;
  PortScanner scanner(probe, failingResolver(), nullptr,
                      [&](const std::string& event) { events.push_back(event); });
  scanner.start({"h", "9", "3", true});
  EXPECT_EQ(scanner.state().errorKey,
            "network_acceleration.port_scanner.errors.start_greater_than_end");
  EXPECT_FALSE(scanner.state().scanning);
  // A name that does not exist is no fault of the network: the scan ends and finds nothing.
  scanner.start({"no-such-host.invalid", "80", "90", true});
  runLoopUntil([&] { return !scanner.state().scanning; });
  EXPECT_TRUE(scanner.state().complete);
  EXPECT_EQ(scanner.state().errorKey, "");
  EXPECT_EQ(scanner.state().errorDetail, "");
  EXPECT_TRUE(scanner.state().openPorts.empty());
  EXPECT_EQ(scanner.state().progress(), 1.0);
  EXPECT_TRUE(probe->probed.empty());
  // Every press is logged, the refused form too.
  scanner.scanAgain();
  scanner.start({"", "80", "80", false});
  EXPECT_EQ(scanner.state().errorKey, "network_acceleration.port_scanner.errors.empty_host");
  EXPECT_EQ(events, (std::vector<std::string>{"portscan", "portscan", "portscan"}));
}

// A host name too long for one is told under the field as it is typed or pasted, before any
// label lays it out; the notice goes once the name is short enough again.
TEST(PortScannerTest, ANameTooLongIsToldAtTheField) {
  VirtualTime time;
  auto probe = std::make_shared<SlowProbe>();
  PortScanner scanner(probe, failingResolver(), nullptr, nullptr);
  const std::string e = "network_acceleration.port_scanner.errors.";
  struct Step {
    std::string typed, shown;
  } steps[] = {{"example.org", ""},
               {std::string(1000, 'x'), e + "host_too_long"},
               {std::string(64, 'x') + ".org", e + "label_too_long"},
               {"example.org", ""}};
  for (const Step& step : steps) {
    scanner.hostEdited(step.typed);
    EXPECT_EQ(scanner.state().errorKey, step.shown) << step.typed.size();
  }
  scanner.start({"h", "9", "3", true});
  scanner.hostEdited("h2");
  EXPECT_EQ(scanner.state().errorKey, e + "start_greater_than_end")
      << "another field's notice stays";
  scanner.start({std::string(300, 'x'), "80", "80", false});
  EXPECT_EQ(scanner.state().errorKey, e + "host_too_long");
  EXPECT_FALSE(scanner.state().scanning);
  EXPECT_TRUE(probe->probed.empty());
}

// A scan that fails for another reason than the name goes back to the form and says why; a
// later form fault drops that reason.
TEST(PortScannerTest, AFailedScanShowsItsReasonUnderTheForm) {
  VirtualTime time;
  auto probe = std::make_shared<SlowProbe>();
  HostResolver broken = [](std::string, CancelToken) -> Task<std::vector<std::string>> {
    throw std::runtime_error("resolver gone");
    co_return std::vector<std::string>{};
  };
  PortScanner scanner(probe, broken, nullptr);
  scanner.start({"h", "80", "80", false});
  runLoopUntil([&] { return !scanner.state().scanning; });
  EXPECT_FALSE(scanner.state().complete);
  EXPECT_EQ(scanner.state().errorKey, "network_acceleration.port_scanner.errors.scan_error");
  EXPECT_NE(scanner.state().errorDetail.find("resolver gone"), std::string::npos);
  scanner.start({"h", "x", "80", false});
  EXPECT_EQ(scanner.state().errorKey,
            "network_acceleration.port_scanner.errors.invalid_start_port");
  EXPECT_EQ(scanner.state().errorDetail, "");
}

// A name of several addresses: a port is open when any of them answers, and the result says
// which did; a name of one address names none.
TEST(PortScannerTest, APortIsOpenWhenAnyAddressOfTheNameAnswers) {
  VirtualTime time;
  auto probe = std::make_shared<AddressProbe>();
  probe->open = {{"::1", 22}, {"127.0.0.1", 80}, {"::1", 443}, {"127.0.0.1", 443}};
  PortScanner scanner(probe, fixedResolver(std::vector<std::string>{"::1", "127.0.0.1"}), nullptr);
  scanner.start({"localhost", "20", "450", true});
  runLoopUntil([&] { return !scanner.state().scanning; });
  ASSERT_TRUE(scanner.state().complete);
  EXPECT_EQ(scanner.state().openPorts, (std::vector<int>{22, 80, 443}));
  EXPECT_EQ(probe->probed.size(), 2u * 431);
  const std::map<int, std::vector<std::string>> answered{
      {22, {"::1"}}, {80, {"127.0.0.1"}}, {443, {"::1", "127.0.0.1"}}};
  EXPECT_EQ(scanner.state().answeredOn, answered);

  auto single = std::make_shared<AddressProbe>();
  single->open = {{"10.0.0.9", 80}};
  PortScanner one(single, fixedResolver("10.0.0.9"), nullptr);
  one.start({"h", "80", "80", false});
  runLoopUntil([&] { return !one.state().scanning; });
  EXPECT_EQ(one.state().openPorts, std::vector<int>{80});
  EXPECT_TRUE(one.state().answeredOn.empty());
}

TEST(PortScannerTest, ScanAgainKeepsTheResultUntilTheNextStart) {
  VirtualTime time;
  auto probe = std::make_shared<SlowProbe>();
  probe->open = {7};
  PortScanner scanner(probe, fixedResolver("10.0.0.9"), nullptr);
  scanner.start({"h", "5", "9", true});
  runLoopUntil([&] { return scanner.state().complete; });
  scanner.scanAgain();
  EXPECT_FALSE(scanner.state().complete);
  EXPECT_FALSE(scanner.state().scanning);
  EXPECT_EQ(scanner.state().openPorts, std::vector<int>{7});
  probe->open = {};
  scanner.start({"h", "5", "9", true});
  EXPECT_TRUE(scanner.state().openPorts.empty());
  runLoopUntil([&] { return scanner.state().complete; });
  EXPECT_TRUE(scanner.state().openPorts.empty());
}

TEST(PortScannerTest, FindsLoopbackListenersThroughRealConnects) {
  auto first = std::make_unique<LoopbackSocket>(0, true);
  ASSERT_GT(first->port, 0);
  int base = first->port;
  int last = std::min(base + 6, 65535);
  std::vector<std::unique_ptr<LoopbackSocket>> others;
  std::vector<int> expectedOpen{base};
  std::vector<int> bound{base};
  for (int port = base + 1; port <= last; ++port) {
    bool listening = (port - base) % 2 == 0;
    auto socket = std::make_unique<LoopbackSocket>(port, listening);
    if (socket->port == 0) continue;
    bound.push_back(port);
    if (listening) expectedOpen.push_back(port);
    others.push_back(std::move(socket));
  }
  PortScanner scanner(gioLatencyProbe(), gioHostResolver(), nullptr);
  scanner.start({"127.0.0.1", std::to_string(base), std::to_string(last), true});
  runLoopUntil([&] { return !scanner.state().scanning; }, std::chrono::seconds(10));
  ASSERT_TRUE(scanner.state().complete) << scanner.state().errorDetail;
  std::vector<int> seen;
  for (int port : scanner.state().openPorts) {
    if (std::find(bound.begin(), bound.end(), port) != bound.end()) seen.push_back(port);
  }
  EXPECT_EQ(seen, expectedOpen);
  EXPECT_TRUE(std::is_sorted(scanner.state().openPorts.begin(), scanner.state().openPorts.end()));
}

TEST(GioHostResolverTest, AnswersAnAddressLiteralAsItIs) {
  EXPECT_EQ(runUntilDone(gioHostResolver()("127.0.0.1", CancelToken())),
            std::vector<std::string>{"127.0.0.1"});
}

// A listener of one family only, on an ephemeral port of the loopback address.
struct FamilyListener {
  int fd = -1;
  int port = 0;
  explicit FamilyListener(int family, int wanted = 0) {
    fd = ::socket(family, SOCK_STREAM, 0);
    sockaddr_storage storage{};
    socklen_t size = 0;
    if (family == AF_INET6) {
      auto* address = reinterpret_cast<sockaddr_in6*>(&storage);
      address->sin6_family = AF_INET6;
      address->sin6_addr = in6addr_loopback;
      address->sin6_port = htons(static_cast<uint16_t>(wanted));
      int only = 1;
      ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &only, sizeof only);
      size = sizeof(sockaddr_in6);
    } else {
      auto* address = reinterpret_cast<sockaddr_in*>(&storage);
      address->sin_family = AF_INET;
      address->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      address->sin_port = htons(static_cast<uint16_t>(wanted));
      size = sizeof(sockaddr_in);
    }
    if (::bind(fd, reinterpret_cast<sockaddr*>(&storage), size) != 0 || ::listen(fd, 8) != 0)
      return;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&storage), &size);
    port = ntohs(family == AF_INET6 ? reinterpret_cast<sockaddr_in6*>(&storage)->sin6_port
                                    : reinterpret_cast<sockaddr_in*>(&storage)->sin_port);
  }
  ~FamilyListener() { ::close(fd); }
};

// The real resolver and real connects: "localhost" is scanned on every address it has, so a
// service on IPv4 only and one on IPv6 only are both found.
TEST(PortScannerTest, ScansEveryAddressOfLocalhost) {
  const std::vector<std::string> addresses =
      runUntilDone(gioHostResolver()("localhost", CancelToken()));
  const bool hasV4 = std::find(addresses.begin(), addresses.end(), "127.0.0.1") != addresses.end();
  const bool hasV6 = std::find(addresses.begin(), addresses.end(), "::1") != addresses.end();
  ASSERT_TRUE(hasV4 || hasV6) << "localhost names no loopback address";
  FamilyListener v4(AF_INET);
  ASSERT_GT(v4.port, 0);
  // The IPv6 listener on one of the next free ports, so that the scan's range stays short.
  std::unique_ptr<FamilyListener> v6Slot;
  for (int port = v4.port + 1; port <= std::min(v4.port + 50, 65535) && !v6Slot; ++port) {
    auto candidate = std::make_unique<FamilyListener>(AF_INET6, port);
    if (candidate->port != 0) v6Slot = std::move(candidate);
  }
  if (!v6Slot) GTEST_SKIP() << "no IPv6 loopback listener could be made";
  const FamilyListener& v6 = *v6Slot;
  PortScanner scanner(gioLatencyProbe(), gioHostResolver(), nullptr);
  scanner.start({"localhost", std::to_string(v4.port), std::to_string(v6.port), true});
  runLoopUntil([&] { return !scanner.state().scanning; }, std::chrono::seconds(30));
  ASSERT_TRUE(scanner.state().complete) << scanner.state().errorDetail;
  const auto& open = scanner.state().openPorts;
  EXPECT_EQ(std::count(open.begin(), open.end(), v4.port), hasV4 ? 1 : 0);
  EXPECT_EQ(std::count(open.begin(), open.end(), v6.port), hasV6 ? 1 : 0);
  if (hasV4 && hasV6) {
    EXPECT_EQ(scanner.state().answeredOn.at(v4.port), std::vector<std::string>{"127.0.0.1"});
    EXPECT_EQ(scanner.state().answeredOn.at(v6.port), std::vector<std::string>{"::1"});
  } else {
    GTEST_SKIP() << "localhost names only " << addresses.front() << " here: the other family's "
                 << "listener cannot be reached by name";
  }
}

}  // namespace
}  // namespace corvelo
