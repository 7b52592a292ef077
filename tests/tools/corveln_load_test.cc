// Many connections at once through the built corveln: tunnels under a low descriptor limit,
// clients that never finish their request head, a full connection table, and clients on many
// threads.
#include <curl/curl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "fixtures/temp_dir.h"
#include "tests/tools/corveln_harness.h"
#include "tests/tools/curl_fetch.h"
#include "tests/tools/echo_server.h"
#include "tests/tools/loopback_origin.h"
#include "tests/tools/raw_socket.h"

namespace {

using namespace corvelo::testing;
using Clock = std::chrono::steady_clock;

// The exact reply to a CONNECT, compared byte for byte; its length tells receive_exactly how much
// to read.
const std::string kEstablished = "HTTP/1.1 200 Connection established\r\n\r\n";

std::string connect_request(int port) {
  const std::string target = "127.0.0.1:" + std::to_string(port);
  return "CONNECT " + target + " HTTP/1.1\r\nHost: " + target + "\r\n\r\n";
}

// The search restarts one character after each hit, so overlapping hits count: "aa" occurs twice
// in "aaa".
std::size_t count_of(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// Opens `count` CONNECT tunnels to the echo server; each must be established.
std::vector<RawSocket> open_tunnels(int proxy_port, const EchoServer& echo, std::size_t count) {
  // Every request is sent before any reply is read, so all the tunnels are open at the same
  // moment.
  std::vector<RawSocket> tunnels;
  tunnels.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    tunnels.emplace_back(proxy_port);
    tunnels.back().send(connect_request(echo.port()));
  }
  // EXPECT rather than ASSERT: one failed tunnel is recorded and the others are still checked and
  // returned.
  for (auto& t : tunnels) EXPECT_EQ(t.receive_exactly(kEstablished.size()), kEstablished);
  return tunnels;
}

// Polls (3 s at most) until `done` holds.
template <typename Done>
bool eventually(Done done) {
  // done is checked before the first sleep, so a condition that already holds returns at once;
  // otherwise it is polled every 20 ms.
  const auto deadline = Clock::now() + std::chrono::seconds(3);
  while (!done()) {
    if (Clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

std::size_t closed_count(const std::vector<RawSocket>& sockets) {
  std::size_t n = 0;
  for (const auto& s : sockets) n += s.closed_by_peer();
  return n;
}

class CorvelnLoadTest : public ::testing::Test {
 protected:
  // curl's global setup runs once for the suite, before any fetch.
  static void SetUpTestSuite() { curl_global_init(CURL_GLOBAL_DEFAULT); }
  void SetUp() override {
    // The tests below hold hundreds of sockets at once, up to 800 in one case, in this process.
    if (!allow_descriptors(4096)) GTEST_SKIP() << "needs 4096 descriptors in the test process";
  }
  std::string hello_url() const {
    return "http://127.0.0.1:" + std::to_string(origin.port()) + "/hello";
  }
  static std::string http_proxy(const CorvelnRun& run) {
    return "http://127.0.0.1:" + std::to_string(run.http_port);
  }
  TempDir dir;
  LoopbackOrigin origin;
};

TEST_F(CorvelnLoadTest, ManyTunnelsCarryDataUnderALowDescriptorLimit) {
  struct Case {
    std::string limit;  // prlimit's soft:hard
    std::size_t tunnels;
  };
  // A tunnel that held six descriptors would run out near 170 under a limit of 1024: once
  // within a hard limit of 1024, once with a soft one corveln may raise.
  const std::vector<Case> cases = {{"1024:1024", 300}, {"1024:", 600}};
  for (const Case& c : cases) {
    TempDir run_dir;
    CorvelnSetup setup;
    // prlimit applies the limit to corveln alone; "1024:" sets only the soft limit and leaves the
    // hard one as it was.
    setup.launcher = {"/usr/bin/prlimit", "--nofile=" + c.limit, "--"};
    CorvelnRun run(run_dir, setup);
    EchoServer echo;
    auto tunnels = open_tunnels(run.http_port, echo, c.tunnels);
    // Each tunnel must echo back its own numbered line, so data cannot cross from one tunnel to
    // another.
    for (std::size_t i = 0; i < tunnels.size(); ++i) {
      const std::string text = "tunnel " + std::to_string(i) + "\n";
      tunnels[i].send(text);
      ASSERT_EQ(tunnels[i].receive_exactly(text.size()), text) << c.limit << " tunnel " << i;
    }
    // One echo connection per tunnel: corveln opened each upstream once and still holds it.
    EXPECT_EQ(echo.open_connections(), c.tunnels) << c.limit;
    // An ordinary request must still get through while every tunnel is held open.
    auto r = fetch(hello_url(), {http_proxy(run)});
    EXPECT_EQ(r.body, "hello from origin") << c.limit;
    const std::string out = run.process->output();
    // No text "accept:" may appear anywhere in corveln's output; up to 2000 characters are shown
    // on failure.
    EXPECT_EQ(out.find("accept:"), std::string::npos) << c.limit << out.substr(0, 2000);
  }
}

TEST_F(CorvelnLoadTest, ClientsThatNeverFinishTheirHeadAreClosedWhileOthersAreServed) {
  CorvelnSetup setup;
  setup.socket_timeout = 2;  // the head time limit follows it down to 2 s
  CorvelnRun run(dir, setup);
  // Each slow client sends only a request line, so its head never ends.
  constexpr std::size_t kSlow = 300;
  std::vector<RawSocket> slow;
  const auto start = Clock::now();
  for (std::size_t i = 0; i < kSlow; ++i) {
    slow.emplace_back(run.http_port);
    slow.back().send("GET " + hello_url() + " HTTP/1.1\r\n");
  }
  // A zero duration marks a client that is still open; otherwise it holds the time from start
  // until its close was seen.
  std::vector<Clock::duration> closed_after(kSlow, Clock::duration::zero());
  std::size_t closed = 0, probes = 0, probes_ok = 0;
  // A header line every 400 ms keeps each one from ever being idle, but never ends the head.
  while (closed < kSlow && Clock::now() - start < std::chrono::seconds(6)) {
    for (std::size_t i = 0; i < kSlow; ++i) {
      if (closed_after[i] != Clock::duration::zero()) continue;
      if (slow[i].closed_by_peer()) {
        closed_after[i] = Clock::now() - start;
        ++closed;
      } else {
        // Still open, so it gets one more header line in this round.
        slow[i].send("X-Slow: " + std::to_string(i) + "\r\n");
      }
    }
    ++probes;
    // A normal request is made every round and must succeed each time, so the slow heads do not
    // block other clients.
    probes_ok += fetch(hello_url(), {http_proxy(run)}).body == "hello from origin";
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
  }
  EXPECT_EQ(closed, kSlow);
  EXPECT_EQ(probes_ok, probes);
  // Five rounds of about 400 ms cover the 2 s limit.
  EXPECT_GE(probes, 5u);
  for (auto after : closed_after) {
    // Each close must land between 1.9 s and 4.5 s: not before the 2 s limit, allowing 100 ms for
    // timing, and not long after it.
    EXPECT_GE(after, std::chrono::milliseconds(1900));
    EXPECT_LE(after, std::chrono::milliseconds(4500));
  }
  EXPECT_TRUE(
      run.process->wait_for_output("timed out in the request head", std::chrono::seconds(1)));
}

TEST_F(CorvelnLoadTest, IdleConnectionsGiveWayToNewClients) {
  CorvelnSetup setup;
  setup.buffer_limit_kib = 16000;  // room for 100 connections
  CorvelnRun run(dir, setup);
  // This checks that 16000 KiB of buffer works out to a table of 100 connections.
  ASSERT_TRUE(run.process->wait_for_output("up to 100 connections", std::chrono::seconds(1)))
      << run.process->output();
  // A kept-alive connection, idle after its request, waits longest of all.
  RawSocket kept(run.http_port);
  kept.send("GET " + hello_url() + " HTTP/1.1\r\nHost: h\r\n\r\n");
  std::string answer;
  // An empty receive means the peer closed before the body arrived, so the test stops there.
  while (answer.find("hello from origin") == std::string::npos) {
    std::string more = kept.receive();
    ASSERT_FALSE(more.empty()) << answer;
    answer += more;
  }
  std::vector<RawSocket> idle;
  // 800 connections that send nothing, far more than the 100 the table holds.
  for (int i = 0; i < 800; ++i) idle.emplace_back(run.http_port);
  auto r = fetch(hello_url(), {http_proxy(run)});
  EXPECT_EQ(r.body, "hello from origin");
  // The kept-alive connection has waited longest, so it is expected to be gone.
  EXPECT_TRUE(kept.closed_by_peer());
  // At least 700 of the 800 idle sockets must be closed within 3 s.
  EXPECT_TRUE(eventually([&] { return closed_count(idle) >= 700; })) << closed_count(idle);
  // At most two refusal lines in all, however many connections were turned away.
  EXPECT_LE(count_of(run.process->output(), "too many connections"), 2u);
}

TEST_F(CorvelnLoadTest, AFullTableRefusesAndLogsOncePerBurst) {
  CorvelnSetup setup;
  setup.buffer_limit_kib = 16000;  // room for 100 connections
  CorvelnRun run(dir, setup);
  EchoServer echo;
  // Tunnels are busy, so none of them gives way.
  auto tunnels = open_tunnels(run.http_port, echo, 100);
  std::vector<RawSocket> refused;
  // The 50 extra connections must all be closed, since none of the tunnels can give way.
  for (int i = 0; i < 50; ++i) refused.emplace_back(run.http_port);
  EXPECT_TRUE(eventually([&] { return closed_count(refused) == refused.size(); }));
  // Destroying the last socket closes one tunnel.
  tunnels.pop_back();
  // Room again once the closed tunnel has ended.
  bool served = false;
  // Retried up to 20 times, 50 ms apart, because corveln notices the closed tunnel only after some
  // delay.
  for (int attempt = 0; attempt < 20 && !served; ++attempt) {
    served = fetch(hello_url(), {http_proxy(run)}).body == "hello from origin";
    if (!served) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_TRUE(served);
  const std::string out = run.process->output();
  // Exactly one refusal line for the burst, plus the summary line the regex matches once it
  // accepts again.
  EXPECT_EQ(count_of(out, ": too many connections"), 1u) << out;
  EXPECT_TRUE(std::regex_search(out, std::regex("rejected [0-9]+ more connections while full")))
      << out;
}

TEST_F(CorvelnLoadTest, ShareListenerLimitsConnectionsPerClientAddress) {
  const int share_port = free_port();
  CorvelnSetup setup;
  setup.buffer_limit_kib = 16000;  // 100 connections, 25 from one address
  // With 100 connections the per-address limit is max(16, 100 / 4) = 25.
  setup.extra_args = {"--share-host", "127.0.0.1", "--share-port", std::to_string(share_port)};
  CorvelnRun run(dir, setup);
  ASSERT_TRUE(wait_for_port(share_port, std::chrono::seconds(5)));
  // Waits until corveln's output mentions the share listener.
  EXPECT_TRUE(eventually([&] { return run.process->output().find("share") != std::string::npos; }));
  std::vector<RawSocket> crowd;
  for (int i = 0; i < 25; ++i) crowd.emplace_back(share_port, "127.0.0.3");
  // The 26th from the same address must be refused.
  RawSocket one_more(share_port, "127.0.0.3");
  EXPECT_TRUE(eventually([&] { return one_more.closed_by_peer(); }));
  EXPECT_EQ(closed_count(crowd), 0u);
  // A different address is still served in full.
  RawSocket other(share_port, "127.0.0.4");
  other.send("GET " + hello_url() + " HTTP/1.1\r\nHost: h\r\n\r\n");
  EXPECT_EQ(other.receive().rfind("HTTP/1.1 200", 0), 0u);
  // The local listener has no such limit.
  std::vector<RawSocket> local;
  // Thirty from one address on the local listener, more than 25, and none is closed.
  for (int i = 0; i < 30; ++i) local.emplace_back(run.http_port, "127.0.0.3");
  EXPECT_EQ(closed_count(local), 0u);
  EXPECT_NE(run.process->output().find("too many connections from 127.0.0.3"), std::string::npos);
}

TEST_F(CorvelnLoadTest, RulesLogsAndCountsHoldAcrossThreads) {
  CorvelnSetup setup;
  // Loopback goes direct, so allowed requests reach the local origin, while blocked.test is
  // refused.
  setup.default_acl = "{+forward-rule}\nDOMAIN,blocked.test,REJECT\nIP-CIDR,127.0.0.0/8,DIRECT\n";
  CorvelnRun run(dir, setup);
  constexpr int kThreads = 16;
  constexpr int kPerThread = 30;
  std::atomic<int> allowed_ok{0}, blocked_ok{0};
  std::vector<std::thread> clients;
  for (int t = 0; t < kThreads; ++t)
    clients.emplace_back([&, t] {
      for (int i = 0; i < kPerThread; ++i) {
        // Every third request, picked by (t + i) % 3, goes to the blocked host; only a 403 answer
        // counts.
        if ((t + i) % 3 == 0) {
          blocked_ok += fetch("http://blocked.test/x", {http_proxy(run)}).status == 403;
        } else {
          allowed_ok += fetch(hello_url(), {http_proxy(run)}).body == "hello from origin";
        }
      }
    });
  for (auto& c : clients) c.join();
  // Recounts the same pattern: any 30 consecutive values of t + i hold 10 multiples of 3, so 16
  // threads give 160 blocked and 320 allowed out of 480.
  int blocked = 0;
  for (int t = 0; t < kThreads; ++t)
    for (int i = 0; i < kPerThread; ++i) blocked += (t + i) % 3 == 0;
  EXPECT_EQ(blocked_ok, blocked);
  EXPECT_EQ(allowed_ok, kThreads * kPerThread - blocked);
  // The origin saw only the allowed requests; no blocked one reached it.
  EXPECT_EQ(origin.request_count(), static_cast<std::size_t>(kThreads * kPerThread - blocked));
  // corveln is stopped and waited for first, so its output is complete before any lines are
  // counted.
  run.process->signal(SIGTERM);
  ASSERT_TRUE(run.process->wait_exit(std::chrono::seconds(5)));
  const std::string out = run.process->output();
  // One rejection line for each blocked request, no more and no fewer.
  EXPECT_EQ(count_of(out, "rejected: http GET blocked.test:80 from"),
            static_cast<std::size_t>(blocked));
  // Every line whole: lines from different threads never run into one another.
  EXPECT_EQ(count_of(out, "corveln: "), count_of(out, "\n")) << out.substr(0, 2000);
  // The output's last line is whole too.
  EXPECT_EQ(out.back(), '\n');
}

}  // namespace
