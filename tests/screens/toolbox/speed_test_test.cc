// The speed test against a loopback file server that paces its body: progress moves while a
// download runs, each stop ends its route at once, failures end as they should, and the
// comparison reads the two rates.
#include "lib/screens/toolbox/speed_test/speed_test.h"

#include <gtest/gtest.h>

#include "paced_file_server.h"
#include "screens/acceleration/acceleration_test_base.h"
#include "ui/app_texts.h"

namespace corvelo {
namespace {

using Route = SpeedTest::Route;

TEST(SpeedComparisonTest, ReadsTheTwoRates) {
  struct Case {
    double direct, proxy;
    bool faster;
    const char* percent;
    const char* difference;
  };
  const Case cases[] = {
      {10, 15, true, "50.0", "5.00"},     {10, 5, false, "50.0", "5.00"},
      {12.5, 12.5, false, "0.0", "0.00"},  // an equal rate counts as slower
      {0, 3.456, true, "0.0", "3.46"},     // no direct rate: no percent
      {0, 0, false, "0.0", "0.00"},       {3, 4, true, "33.3", "1.00"},
  };
  for (const Case& c : cases) {
    SpeedTest::Comparison comparison = SpeedTest::compare(c.direct, c.proxy);
    EXPECT_EQ(comparison.proxyFaster, c.faster) << c.direct << " " << c.proxy;
    EXPECT_EQ(comparison.percent, c.percent) << c.direct << " " << c.proxy;
    EXPECT_EQ(comparison.difference, c.difference) << c.direct << " " << c.proxy;
  }
}

class SpeedTestTest : public testing::AccelerationTestBase {
 protected:
  // 2 MiB at 4 MiB/s: half a second per route, long enough to stop it midway.
  testing::PacedFileServer::Options paced{2 * 1024 * 1024, 4 * 1024 * 1024, true};

  std::unique_ptr<SpeedTest> make(bool proxyRunning, testing::PacedFileServer& server) {
    setInt("httpPort", server.port());  // the file server also plays the local proxy
    url = server.url();
    auto test = std::make_unique<SpeedTest>(
        proxyRunning, [this] { return url; },
        SpeedTest::Services{[this](const std::string& e) { events.push_back(e); }},
        [this] { ++changes; });
    current = test.get();
    return test;
  }
  void waitUntil(const std::function<bool()>& done) {
    runLoopUntil(done, std::chrono::seconds(20));
  }
  // A run with the proxy running, from target (and through proxyPort when not 0), to its end.
  std::unique_ptr<SpeedTest> runToEnd(testing::PacedFileServer& server, const std::string& target,
                                      int proxyPort) {
    auto test = make(true, server);
    url = target;
    if (proxyPort) setInt("httpPort", proxyPort);
    test->start();
    waitUntil([&] { return !test->state().isTesting; });
    return test;
  }
  static size_t proxied(const testing::PacedFileServer& server) {
    size_t n = 0;
    for (const auto& target : server.targets()) n += target.rfind("http://", 0) == 0;
    return n;
  }

  std::string url;
  std::vector<std::string> events;
  int changes = 0;
  SpeedTest* current = nullptr;
};

TEST_F(SpeedTestTest, MeasuresBothRoutesWithProgressOnTheWay) {
  testing::PacedFileServer server(paced);
  auto test = make(true, server);
  test->start();
  EXPECT_TRUE(test->state().isTesting);
  EXPECT_EQ(test->state().statusKey, "network_acceleration.speed_test.testing_direct");
  std::vector<double> seen;
  waitUntil([&] {
    double p = test->state().direct.progress;
    if (seen.empty() || p != seen.back()) seen.push_back(p);
    return test->state().proxy.testing;
  });
  EXPECT_GT(seen.size(), 3u) << "progress moves while the body arrives";
  EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
  EXPECT_EQ(test->state().statusKey, "network_acceleration.speed_test.testing_proxy");
  waitUntil([&] { return !test->state().isTesting; });
  const SpeedTest::State& s = test->state();
  EXPECT_TRUE(s.showResults);
  EXPECT_EQ(s.errorMessage, "");
  for (const SpeedTest::RouteState* route : {&s.direct, &s.proxy}) {
    EXPECT_EQ(route->progress, 1);
    EXPECT_FALSE(route->testing);
    // 2 MiB in about half a second: some 30 Mbps, far from 0 and below the socket's own speed.
    EXPECT_GT(route->speed, 5);
    EXPECT_LT(route->speed, 200);
  }
  EXPECT_EQ(proxied(server), 1u);
  EXPECT_EQ(server.targets().size(), 2u);
  EXPECT_EQ(events, std::vector<std::string>{"speedtest"});
}

TEST_F(SpeedTestTest, WithoutTheProxyOnlyTheDirectRouteRuns) {
  testing::PacedFileServer server(paced);
  auto test = make(false, server);
  test->start();
  waitUntil([&] { return !test->state().isTesting; });
  EXPECT_TRUE(test->state().showResults);
  EXPECT_GT(test->state().direct.speed, 0);
  EXPECT_EQ(test->state().proxy, SpeedTest::RouteState{});
  EXPECT_EQ(server.targets().size(), 1u);
}

TEST_F(SpeedTestTest, StopsEndTheirRouteAtOnce) {
  struct Case {
    const char* what;
    bool proxyRunning;
    Route stop;
    bool proxyStarts;  // the proxy download begins right after the stop
  };
  const Case cases[] = {
      {"direct stop with the proxy", true, Route::Direct, true},
      {"direct stop without the proxy", false, Route::Direct, false},
      {"proxy stop", true, Route::Proxy, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testing::PacedFileServer server(paced);
    auto test = make(c.proxyRunning, server);
    test->start();
    if (c.stop == Route::Proxy) waitUntil([&] { return test->state().proxy.testing; });
    const SpeedTest::RouteState& route =
        c.stop == Route::Direct ? test->state().direct : test->state().proxy;
    waitUntil([&] { return route.progress > 0.2; });
    double rateSoFar = route.speed;
    if (c.stop == Route::Direct)
      test->stopDirect();
    else
      test->stopProxy();
    EXPECT_FALSE(route.testing);
    EXPECT_EQ(route.progress, 1);
    EXPECT_GE(route.speed, rateSoFar * 0.5);
    EXPECT_EQ(test->state().proxy.testing, c.proxyStarts);
    EXPECT_EQ(test->state().showResults, !c.proxyStarts);
    EXPECT_EQ(test->state().isTesting, c.proxyStarts);
    if (c.proxyStarts) {
      waitUntil([&] { return !test->state().isTesting; });
      EXPECT_EQ(proxied(server), 1u);
      EXPECT_EQ(test->state().proxy.progress, 1);
      EXPECT_TRUE(test->state().showResults);
    }
    // A stop never shows an error, also once its cancelled download has ended.
    runFor(std::chrono::milliseconds(300));
    EXPECT_EQ(test->state().errorMessage, "");
    waitUntil([&] { return server.abandoned() >= 1; });
  }
}

// A route stopped before any byte arrived measured nothing: no rate is shown as if measured.
TEST_F(SpeedTestTest, AStopBeforeAnyByteShowsNoResult) {
  testing::PacedFileServer server(paced);
  for (bool proxyRunning : {false, true}) {
    SCOPED_TRACE(proxyRunning);
    auto test = make(proxyRunning, server);
    url = server.url("/silent");
    test->start();
    runFor(std::chrono::milliseconds(100));
    test->stopDirect();
    if (proxyRunning) test->stopProxy();
    EXPECT_FALSE(test->state().isTesting);
    EXPECT_FALSE(test->state().showResults);
    EXPECT_FALSE(test->state().direct.measured());
    EXPECT_EQ(test->state().errorMessage, "");
  }
}

// A route stopped after a few bytes of a slow server has no rate to tell either: the bytes
// that came say nothing of the line's speed, and "0.00 Mbps" is no result.
TEST_F(SpeedTestTest, AStopAfterAFewBytesShowsNoResult) {
  testing::PacedFileServer server(paced);
  for (bool proxyRunning : {false, true}) {
    SCOPED_TRACE(proxyRunning);
    auto test = make(proxyRunning, server);
    url = server.url("/trickle");
    test->start();
    waitUntil([&] { return test->state().direct.received > 0; });
    test->stopDirect();
    if (proxyRunning) {
      waitUntil([&] { return test->state().proxy.received > 0; });
      test->stopProxy();
    }
    EXPECT_FALSE(test->state().isTesting);
    EXPECT_FALSE(test->state().showResults);
    EXPECT_FALSE(test->state().direct.measured());
    EXPECT_FALSE(test->state().proxy.measured());
    EXPECT_EQ(test->state().errorMessage, "");
  }
}

TEST_F(SpeedTestTest, FailuresEndTheRouteWithTheirMessage) {
  testing::PacedFileServer server(paced);
  struct Case {
    std::string url;
    int proxyPort;  // 0: the file server
    const char* errorStart;
    bool showResults;
    size_t requests;
  };
  const Case cases[] = {
      // A direct failure ends the run: no proxy download, no results.
      {server.url("/missing"), 0, "network_acceleration.speed_test.error_direct", false, 1},
      {"not a url", 0, "network_acceleration.speed_test.error_direct", false, 0},
      // A proxy that does not listen: the error and the results with the direct rate.
      {server.url(), 1, "network_acceleration.speed_test.error_proxy", true, 1},
  };
  size_t before = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    auto test = runToEnd(server, c.url, c.proxyPort);
    EXPECT_EQ(test->state().errorMessage.rfind(c.errorStart, 0), 0u) << test->state().errorMessage;
    EXPECT_EQ(test->state().showResults, c.showResults);
    EXPECT_FALSE(test->state().direct.testing);
    EXPECT_FALSE(test->state().proxy.testing);
    EXPECT_EQ(server.targets().size() - before, c.requests);
    before = server.targets().size();
  }
}

TEST_F(SpeedTestTest, AFailureReadsAsASentenceWithTheClientsTextBelow) {
  testing::AppTexts texts;
  testing::PacedFileServer server(paced);
  struct Case {
    std::string url;
    int proxyPort;  // 0: the file server
    std::string message;
  };
  const std::string unreachable = " could not be reached. Please check the network connection.\n";
  const Case cases[] = {
      {"http://127.0.0.1:1/file", 0,
       "The direct download failed: 127.0.0.1" + unreachable},
      {server.url(), 1, "The download through the proxy failed: The service" + unreachable},
      // A server that answered and then stopped sending is not one that could not be reached.
      {server.url("/dropped"), 0,
       "The direct download failed: 127.0.0.1 answered, then stopped sending after 1.0 MB.\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    auto test = runToEnd(server, c.url, c.proxyPort);
    const std::string& shown = test->state().errorMessage;
    EXPECT_EQ(shown.rfind(c.message, 0), 0u) << shown;
    EXPECT_GT(shown.size(), c.message.size()) << "the client's own text follows";
  }
}

TEST_F(SpeedTestTest, EachDownloadReadsTheFieldAtItsOwnStart) {
  testing::PacedFileServer server(paced);
  auto test = make(true, server);
  test->start();
  url = server.url("/second.bin");
  waitUntil([&] { return !test->state().isTesting; });
  ASSERT_EQ(server.targets().size(), 2u);
  EXPECT_EQ(server.targets()[0], "/file.bin");
  EXPECT_EQ(server.targets()[1], server.url("/second.bin"));
}

TEST_F(SpeedTestTest, ARestartedRunIsNotTouchedByTheStoppedOne) {
  testing::PacedFileServer server(paced);
  auto test = make(true, server);
  test->start();
  waitUntil([&] { return test->state().proxy.progress > 0.1; });
  test->stopProxy();
  unsigned first = test->runId();
  test->start();
  EXPECT_EQ(test->runId(), first + 1);
  EXPECT_FALSE(test->state().showResults);
  waitUntil([&] { return test->state().direct.progress > 0.1; });
  // The first run's proxy download has ended by now; the new run goes on untouched.
  EXPECT_TRUE(test->state().isTesting);
  EXPECT_TRUE(test->state().direct.testing);
  EXPECT_FALSE(test->state().proxy.testing);
  waitUntil([&] { return !test->state().isTesting; });
  EXPECT_TRUE(test->state().showResults);
  EXPECT_EQ(events.size(), 2u);
}

TEST_F(SpeedTestTest, AnUnannouncedLengthLeavesProgressAtZeroUntilTheEnd) {
  paced.announceLength = false;
  testing::PacedFileServer server(paced);
  auto test = make(false, server);
  test->start();
  waitUntil([&] { return !test->state().isTesting; });
  EXPECT_EQ(test->state().direct.progress, 1);
  EXPECT_GT(test->state().direct.speed, 0) << "the final rate comes from the body's length";
}

TEST_F(SpeedTestTest, ClosingCancelsTheDownloadAndReportsNothingMore) {
  testing::PacedFileServer server(paced);
  auto test = make(true, server);
  test->start();
  waitUntil([&] { return test->state().direct.progress > 0.1; });
  test.reset();
  int changesAtClose = changes;
  waitUntil([&] { return server.abandoned() == 1; });
  runFor(std::chrono::milliseconds(200));
  EXPECT_EQ(changes, changesAtClose);
  EXPECT_EQ(server.targets().size(), 1u);
}

}  // namespace
}  // namespace corvelo
