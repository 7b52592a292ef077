/*
 * Tests ServerSelection with a fake latency probe on virtual time, then the real GIO probe on
 * loopback. The server list comes from the "corvelsrvlists" setting, and loading splits it into
 * super, advanced and standard sections. Each server's host and port are then measured all at
 * once. Results are stored per server under "ksrvms<id>", and the test time under
 * "kLastLatencyTest", which decides whether stored values are reused. Other tests cover the
 * delayed answer to a choice, cancelling on destruction, and the latency and flag display helpers.
 */
#include "lib/screens/server_selection/server_selection.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "lib/core/async/timer.h"
#include "acceleration_test_base.h"

using namespace std::chrono_literals;

namespace corvelo {
namespace {

using Look = ServerSelection::LatencyLook;
using Tone = Look::Tone;

// Answers each host after the virtual time the test gave it; unknown hosts never connect
// (the limit ends them). Records what it was asked.
class FakeProbe : public LatencyProbe {
 public:
  Task<std::optional<Duration>> measure(std::string host, int port, Duration limit,
                                        CancelToken cancel) override {
    asked.push_back({host, port});
    auto it = times.find(host);
    // A known host waits its given time capped at the limit; an unknown host waits the whole
    // limit. For example, 900ms under a 6s limit waits 900ms.
    Duration wait = it == times.end() ? limit : std::min(it->second, limit);
    bool cancelled = false;
    // The callback captures a local flag, so it is removed before the coroutine returns and never
    // fires on a dead frame.
    uint64_t id = cancel.onCancel([&cancelled] { cancelled = true; });
    // Waits in small steps so that a cancel ends the wait early.
    SteadyTime until = steadyNow() + wait;
    while (steadyNow() < until && !cancelled) co_await sleep(std::min<Duration>(10ms, wait));
    cancel.removeCallback(id);
    ++finished;
    // Without a cancel, only a known host within the limit gives a value. This ++finished counts
    // every attempt that ended either way.
    if (cancelled || it == times.end() || it->second > limit) co_return std::nullopt;
    co_return it->second;
  }
  std::map<std::string, Duration> times;
  std::vector<std::pair<std::string, int>> asked;
  int finished = 0;
};

class ServerSelectionTest : public testing::AccelerationTestBase {
 protected:
  ServerSelectionTest() { probe = std::make_shared<FakeProbe>(); }

  // Three servers: "1" (super), "2" (advanced), "3" (standard).
  void threeServers(const std::string& thirdPort = "443") {
    // Records are separated by ";" and fields by ","; the last field is the port. The thirdPort
    // argument lets a test give the third server a port that is not a number.
    setString("corvelsrvlists",
              "1,jp01,1,Japan,日本,2,1,1,4,0,0,443;"
              "2,uk01,1,UK,英国,1,1,1,4,0,0,8443;"
              "3,us01,2,USA,美国,0,1,1,4,0,0," + thirdPort);
  }
  std::string host(const std::string& suf, const std::string& num) {
    // Builds the same host name the page derives from a record's suffix and number, so the probe's
    // table keys match what it is asked.
    return runUntilDone(ServerCoreManager::getServerDomain(suf, num));
  }
  ServerSelection& open(std::string selectedId = "1") {
    // Every answer the page gives, a record or nullopt, is appended to answers in order.
    page = std::make_unique<ServerSelection>(
        selectedId, [this](std::optional<ServerSelection::ServerRecordMap> r) { answers.push_back(r); },
        probe);
    page->onNotice = [this](const PageNotice& n) { notices.push_back(n); };
    runUntilDone(page->loadServers());
    return *page;
  }

  std::shared_ptr<FakeProbe> probe;
  std::unique_ptr<ServerSelection> page;
  std::vector<std::optional<ServerSelection::ServerRecordMap>> answers;
  std::vector<PageNotice> notices;
};

TEST_F(ServerSelectionTest, SectionsAndAFirstTestOfEveryServerAtOnce) {
  threeServers();
  // "us01" gets no time, so its attempt waits out the limit and fails.
  probe->times = {{host("jp01", "1"), 299ms}, {host("uk01", "1"), 900ms}};
  open();
  ASSERT_EQ(page->superServers().size(), 1u);
  ASSERT_EQ(page->advancedServers().size(), 1u);
  ASSERT_EQ(page->standardServers().size(), 1u);
  EXPECT_EQ(page->standardServers()[0].at("namecn"), "USA");
  EXPECT_FALSE(page->loading());
  EXPECT_TRUE(page->testing()) << "no stored test: it measures at once";
  Duration started = time.elapsed();
  // All three are asked before any virtual time passes, so the attempts run side by side.
  EXPECT_EQ(probe->asked.size(), 3u) << "every server at once";
  runFor(7s);
  EXPECT_FALSE(page->testing());
  // The expected shown values are a third of the connect time, rounded down: 299ms gives 99 and
  // 900ms gives 300.
  EXPECT_EQ(page->latencyOf("1"), 99);
  EXPECT_EQ(page->latencyOf("2"), 300);
  EXPECT_EQ(page->latencyOf("3"), ServerSelection::kTimedOut);
  // The test finishing within 7s means the failed attempt's limit is shorter than that.
  EXPECT_LE(time.elapsed() - started, 7s);
  EXPECT_EQ(runUntilDone(AppSetting::getUserIntConfig("ksrvms1", 0)), 99);
  EXPECT_EQ(runUntilDone(AppSetting::getUserIntConfig("ksrvms2", 0)), 300);
  // The timed-out server gets no stored value, so a reopened page would show "-" for it.
  EXPECT_FALSE(exists("ksrvms3")) << "failures are not stored";
  EXPECT_GT(runUntilDone(AppSetting::getUserIntConfig("kLastLatencyTest", 0)), 0);
  auto uk = std::find_if(probe->asked.begin(), probe->asked.end(),
                         [&](const auto& a) { return a.first == host("uk01", "1"); });
  ASSERT_NE(uk, probe->asked.end());
  EXPECT_EQ(uk->second, 8443);
}

TEST_F(ServerSelectionTest, PortWithoutANumberIsMeasuredOnTheFallbackPort) {
  // "x443" is not a number, so the expected port is the fallback 80.
  threeServers("x443");
  open();
  runFor(7s);
  ASSERT_EQ(probe->asked.size(), 3u);
  auto us = std::find_if(probe->asked.begin(), probe->asked.end(),
                         [&](const auto& a) { return a.first == host("us01", "2"); });
  ASSERT_NE(us, probe->asked.end());
  EXPECT_EQ(us->second, 80);
}

TEST_F(ServerSelectionTest, StoredLatenciesAreReusedForAWeek) {
  struct Case {
    const char* name;
    std::optional<Duration> age;
    bool measures;
  };
  for (const Case& c : std::vector<Case>{{"never tested", std::nullopt, true},
                                         {"six days", std::chrono::hours(24 * 6), false},
                                         {"eight days", std::chrono::hours(24 * 8), true}}) {
    threeServers();
    probe->asked.clear();
    // A stored value for server 1 only; server 3 has none and so shows "-" when reused.
    setInt("ksrvms1", 42);
    if (c.age) {
      // The stored test time is wall-clock milliseconds, so the age is taken from wallNowMillis
      // and not virtual time.
      int64_t at = wallNowMillis() - std::chrono::duration_cast<Duration>(*c.age).count();
      setInt("kLastLatencyTest", at);
    }
    open();
    runFor(1ms);
    EXPECT_EQ(!probe->asked.empty(), c.measures) << c.name;
    if (!c.measures) {
      EXPECT_EQ(page->latencyOf("1"), 42) << c.name;
      EXPECT_EQ(page->latencyOf("3"), std::nullopt) << c.name << ": a failure shows \"-\"";
    }
    runFor(7s);
    // Resets both settings after letting any test finish, so the next case starts from its own
    // values.
    runUntilDone(AppSetting::setUserIntConfig("kLastLatencyTest", 0));
    runUntilDone(AppSetting::setUserIntConfig("ksrvms1", 0));
  }
}

TEST_F(ServerSelectionTest, RefreshLeavesTheTestTimeAndRunsOneTestAtATime) {
  threeServers();
  int64_t sixDays = wallNowMillis() - 6LL * 24 * 3600 * 1000;
  setInt("kLastLatencyTest", sixDays);
  open();
  runFor(1ms);
  // A refresh clears the shown latencies while it runs. A second call during it returns at once
  // without asking the probe again, and the stored test time stays at six days ago.
  Task<void> refresh = page->testLatency();
  EXPECT_TRUE(page->testing());
  EXPECT_EQ(page->latencyOf("1"), std::nullopt) << "cleared while testing";
  runUntilDone(page->testLatency());  // returns at once
  runUntilDone(std::move(refresh));
  EXPECT_EQ(probe->asked.size(), 3u) << "one test";
  EXPECT_FALSE(page->testing());
  EXPECT_EQ(runUntilDone(AppSetting::getUserIntConfig("kLastLatencyTest", 0)), sixDays);
}

TEST_F(ServerSelectionTest, LeavingCancelsTheOpenConnections) {
  threeServers();
  open();
  runFor(1s);
  // None of the unknown hosts has ended after 1s; they would wait the whole limit.
  EXPECT_EQ(probe->finished, 0);
  // Destroying the page cancels all three attempts. The probe's 10ms steps let them end within the
  // 20ms that follows.
  page.reset();
  runFor(20ms);
  EXPECT_EQ(probe->finished, 3) << "each attempt ended at the cancel, not at its limit";
  EXPECT_LT(time.elapsed(), 2s);
  runFor(7s);
  // The results of the cancelled test still set kLastLatencyTest once the coroutine finishes.
  EXPECT_GT(runUntilDone(AppSetting::getUserIntConfig("kLastLatencyTest", 0)), 0)
      << "the test counts although the page was left";
}

TEST_F(ServerSelectionTest, ChoiceMarksAtOnceAndAnswersTenMsLater) {
  threeServers();
  open("1");
  auto record = page->standardServers()[0];
  // The choice marks server 3 at once, but the answer callback only runs 10ms later; back()
  // answers nullopt without that delay.
  page->choose(record);
  EXPECT_EQ(page->selectedId(), "3");
  EXPECT_TRUE(answers.empty());
  runFor(10ms);
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(answers[0], record);
  page->back();
  ASSERT_EQ(answers.size(), 2u);
  EXPECT_EQ(answers[1], std::nullopt);
}

TEST_F(ServerSelectionTest, TheAnswerMayDisposeThePage) {
  threeServers();
  // The callback destroys the page that calls it. The later 10s run checks that the leftover
  // measurements finish without touching the destroyed page.
  page = std::make_unique<ServerSelection>(
      "1", [this](std::optional<ServerSelection::ServerRecordMap>) { page.reset(); }, probe);
  runUntilDone(page->loadServers());
  page->choose(page->superServers()[0]);
  runFor(10ms);
  EXPECT_EQ(page, nullptr);
  runFor(10s);
}

TEST_F(ServerSelectionTest, EmptyListsShowNoServers) {
  setString("corvelsrvlists", "1,jp01,1,Japan,日本,2,1,1,4,0,0,443");
  open();
  EXPECT_EQ(page->superServers().size(), 1u);
  EXPECT_TRUE(page->advancedServers().empty());
  EXPECT_TRUE(page->standardServers().empty());
}

TEST_F(ServerSelectionTest, LatencyLook) {
  struct Case {
    Duration connect;
    Look look;
  };
  // Expected tones: below 100 green, 100 to 299 orange, 300 and up red; 0ms is green.
  for (const Case& c : std::vector<Case>{{299ms, {"99ms", Tone::Green}},
                                         {300ms, {"100ms", Tone::Orange}},
                                         {899ms, {"299ms", Tone::Orange}},
                                         {900ms, {"300ms", Tone::Red}},
                                         {0ms, {"0ms", Tone::Green}}})
    EXPECT_EQ(ServerSelection::latencyLook(ServerSelection::latencyValue(c.connect)), c.look)
        << c.connect.count();
  EXPECT_EQ(ServerSelection::latencyLook(std::nullopt), (Look{"-", Tone::Grey}));
  // nullopt shows "-" in grey, while -1 shows the timeout text key in red.
  EXPECT_EQ(ServerSelection::latencyLook(-1), (Look{"serverselectionpage.Timeout", Tone::Red}));
}

TEST_F(ServerSelectionTest, FlagEmoji) {
  struct Case {
    const char* flagImg;
    const char* emoji;
  };
  // Expected flags: a two-letter code in either case gives that country's flag, and a longer code
  // uses its first two letters ("jp01"). "uk" gives the GB flag, and "tw" and "hk" give the CN
  // flag. An empty code, one letter, or a code starting with a digit gives "".
  for (const Case& c : std::vector<Case>{{"tw", "🇨🇳"},
                                         {"uk", "🇬🇧"},
                                         {"hk", "🇨🇳"},
                                         {"us", "🇺🇸"},
                                         {"DE", "🇩🇪"},
                                         {"jp01", "🇯🇵"},
                                         {"", ""},
                                         {"u", ""},
                                         {"1x", ""}})
    EXPECT_EQ(ServerSelection::flagEmoji(c.flagImg), c.emoji) << c.flagImg;
}

// The real probe on loopback: a listener answers, a closed port does not.
class GioProbeTest : public ::testing::Test {
 protected:
  // Binding loopback with port 0 lets the system choose a free port, which getsockname then reads
  // back. The socket is returned so the caller decides when to close it.
  static int listener(int* port) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    EXPECT_EQ(listen(fd, 16), 0);
    socklen_t size = sizeof address;
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
    *port = ntohs(address.sin_port);
    return fd;
  }
  VirtualTime time;
};

TEST_F(GioProbeTest, ListenerConnectsAndClosedPortFails) {
  int open = 0;
  int fd = listener(&open);
  int closed = 0;
  // Binding and then closing gives a port that nothing listens on.
  int closedFd = listener(&closed);
  close(closedFd);  // nothing listens there now
  auto probe = gioLatencyProbe();
  CancelToken cancel;
  EXPECT_TRUE(runUntilDone(probe->measure("127.0.0.1", open, 6s, cancel)).has_value());
  EXPECT_FALSE(runUntilDone(probe->measure("127.0.0.1", closed, 6s, cancel)).has_value());
  // Port 0 fails as well, and once the shared token is cancelled, even the open port gives no
  // value.
  EXPECT_FALSE(runUntilDone(probe->measure("127.0.0.1", 0, 6s, cancel)).has_value());
  cancel.cancel();
  EXPECT_FALSE(runUntilDone(probe->measure("127.0.0.1", open, 6s, cancel)).has_value());
  close(fd);
}

}  // namespace
}  // namespace corvelo
