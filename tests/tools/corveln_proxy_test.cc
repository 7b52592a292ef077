// Black-box tests of the built corveln on loopback, with libcurl as the client, a cpp-httplib
// origin server and Debian's microsocks as the relay.
#include <curl/curl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <ctime>
#include <string>
#include <vector>

#include "fixtures/temp_dir.h"
#include "tests/tools/child_process.h"
#include "tests/tools/corveln_harness.h"
#include "tests/tools/curl_fetch.h"
#include "tests/tools/loopback_origin.h"
#include "tests/tools/raw_socket.h"
#include "tests/tools/start_token_maker.h"

namespace {

using namespace corvelo::testing;

// microsocks binds its outgoing connections to this address, so the origin can tell a
// relayed request from a direct one.
constexpr const char* kRelayOutAddress = "127.0.0.2";

// One way a client reaches the origin through corveln. proxy builds the client's proxy URL from
// the run's ports. tunnel is passed to fetch as its second option and is true only for the case
// named "http CONNECT".
struct Road {
  const char* name;
  std::string (*proxy)(const CorvelnRun&);
  bool tunnel;
};

std::string http_proxy(const CorvelnRun& r) {
  return "http://127.0.0.1:" + std::to_string(r.http_port);
}
// With socks5h curl leaves name resolution to the proxy, while socks5 (below) has curl resolve the
// host itself and send an address. Both use the same socks_port, so the two roads test the two
// target forms.
std::string socks_proxy(const CorvelnRun& r) {
  return "socks5h://127.0.0.1:" + std::to_string(r.socks_port);
}
std::string socks_ip_proxy(const CorvelnRun& r) {
  return "socks5://127.0.0.1:" + std::to_string(r.socks_port);
}

// Tests loop over every road and compare origin request counts with kRoads.size(), so adding a
// road changes those expected counts too.
const std::vector<Road> kRoads = {
    {"http plain", http_proxy, false},
    {"http CONNECT", http_proxy, true},
    {"socks5 with name", socks_proxy, false},
    {"socks5 with address", socks_ip_proxy, false},
};

// path must begin with "/"; it is appended to the host and port as is.
std::string origin_url(const LoopbackOrigin& o, const std::string& path) {
  return "http://127.0.0.1:" + std::to_string(o.port()) + path;
}

class MicrosocksRelay {
 public:
  explicit MicrosocksRelay(const TempDir& dir) : port_(free_port()) {
    process_ = std::make_unique<ChildProcess>(
        std::vector<std::string>{"/usr/bin/microsocks", "-i", "127.0.0.1", "-p",
                                 std::to_string(port_), "-b", kRelayOutAddress},
        std::vector<std::pair<std::string, std::string>>{}, dir / "microsocks.out");
    // Waits up to 5 s for the relay to listen. Throwing here fails the test at setup instead of
    // letting every later fetch fail with a connection error.
    if (!wait_for_port(port_, std::chrono::seconds(5))) throw std::runtime_error("no microsocks");
  }
  int port() const { return port_; }

 private:
  int port_;
  std::unique_ptr<ChildProcess> process_;
};

// curl_global_init runs once per suite, before any test's fetch. Each test gets a fresh dir and
// origin. origin is declared after dir, so it is built after dir and destroyed before it.
class CorvelnProxyTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { curl_global_init(CURL_GLOBAL_DEFAULT); }
  TempDir dir;
  LoopbackOrigin origin;
};

TEST_F(CorvelnProxyTest, DirectRouteCarriesRequestsThroughBothProxies) {
  CorvelnSetup setup;
  setup.default_acl = "{+forward-rule}\nIP-CIDR,127.0.0.0/8,DIRECT\n";
  CorvelnRun run(dir, setup);
  for (const Road& road : kRoads) {
    auto r = fetch(origin_url(origin, "/hello"), {road.proxy(run), road.tunnel});
    // The process output is appended so a failure shows what corveln logged.
    EXPECT_EQ(r.curl_code, CURLE_OK) << road.name << " " << run.process->output();
    EXPECT_EQ(r.status, 200) << road.name;
    EXPECT_EQ(r.body, "hello from origin") << road.name;
  }
  // Bodies both ways: a sized and a chunked upload, a chunked answer.
  auto post = fetch(origin_url(origin, "/echo"), {http_proxy(run), false, "", "sized body"});
  // The /echo handler prefixes the body it received with "echo:".
  EXPECT_EQ(post.body, "echo:sized body");
  auto chunked_up =
      fetch(origin_url(origin, "/echo"), {http_proxy(run), false, "", "chunked body", true});
  EXPECT_EQ(chunked_up.body, "echo:chunked body");
  // Large enough for curl to ask "Expect: 100-continue".
  const std::string big(2 * 1024 * 1024, 'z');
  auto big_post = fetch(origin_url(origin, "/echo"), {http_proxy(run), false, "", big});
  EXPECT_EQ(big_post.status, 200);
  // 5 is the length of "echo:", so 2097152 bytes sent must come back as 2097157.
  EXPECT_EQ(big_post.body.size(), big.size() + 5);
  auto chunked_down = fetch(origin_url(origin, "/chunked"), {http_proxy(run), false});
  // Three 1000-byte runs, 3000 bytes in all, must arrive intact through the chunked answer.
  EXPECT_EQ(chunked_down.body,
            std::string(1000, 'a') + std::string(1000, 'b') + std::string(1000, 'c'));
  for (const auto& remote : origin.remote_addresses()) EXPECT_EQ(remote, "127.0.0.1");
  // Four roads plus the four body requests above make 8 origin requests.
  EXPECT_EQ(origin.request_count(), kRoads.size() + 4);
}

TEST_F(CorvelnProxyTest, ReachesIpv6TargetsThroughBothProxies) {
  // A second origin on ::1; the fixture's IPv4 origin is left unused here.
  LoopbackOrigin origin6("::1");
  CorvelnRun run(dir, CorvelnSetup{});
  const std::string url = "http://[::1]:" + std::to_string(origin6.port()) + "/hello";
  for (const Road& road : kRoads) {
    auto r = fetch(url, {road.proxy(run), road.tunnel});
    EXPECT_EQ(r.body, "hello from origin") << road.name << " " << run.process->output();
  }
  // Every road, including SOCKS with and without a name, must reach the IPv6 origin exactly once.
  EXPECT_EQ(origin6.request_count(), kRoads.size());
}

TEST_F(CorvelnProxyTest, KeepsClientAndOriginConnectionsAlive) {
  CorvelnRun run(dir, CorvelnSetup{});
  const std::string host = "127.0.0.1:" + std::to_string(origin.port());
  // The head has no closing blank line, so each use can append either "\r\n" or a last header
  // before it.
  const std::string get = "GET http://" + host + "/hello HTTP/1.1\r\nHost: " + host + "\r\n";
  // Three requests in one write; the last asks to close.
  std::string answer =
      raw_exchange(run.http_port, get + "\r\n" + get + "\r\n" + get + "Connection: close\r\n\r\n");
  // The search resumes at at + 1, so each status line is counted once.
  std::size_t responses = 0;
  for (auto at = answer.find("HTTP/1.1 200"); at != std::string::npos;
       at = answer.find("HTTP/1.1 200", at + 1))
    ++responses;
  EXPECT_EQ(responses, 3u) << answer;
  // The test fails if the answer contains the "<timeout>" marker; the Connection: close on the
  // third request is expected to end the exchange.
  EXPECT_EQ(answer.find("<timeout>"), std::string::npos);
  // The origin's view of the client ports tells connections apart: equal ports mean one reused
  // connection.
  auto ports = origin.remote_ports();
  ASSERT_EQ(ports.size(), 3u);
  // One origin connection carried all three.
  EXPECT_EQ(ports[0], ports[1]);
  EXPECT_EQ(ports[1], ports[2]);
}

TEST_F(CorvelnProxyTest, UrlRulesAreAskedForEveryRequestOfAConnection) {
  CorvelnSetup setup;
  // The URL rule comes before the catch-all DIRECT, so a request for /blocked is refused even
  // though its host matches the catch-all.
  setup.default_acl = "{+forward-rule}\nURL,/blocked,REJECT\nDOMAIN-SUFFIX,*,DIRECT\n";
  CorvelnRun run(dir, setup);
  const std::string host = "127.0.0.1:" + std::to_string(origin.port());
  auto get = [&](const std::string& path) {
    return "GET http://" + host + path + " HTTP/1.1\r\nHost: " + host + "\r\n\r\n";
  };
  // The first request's route came from the default rule; the second, on the same connection
  // and target, is refused by its URL, and the proxy closes after refusing.
  std::string answer = raw_exchange(run.http_port, get("/hello") + get("/blocked") + get("/hello"));
  // The 200 must be the very first bytes, which shows the first request was served before the
  // refusal.
  EXPECT_EQ(answer.find("HTTP/1.1 200"), 0u) << answer;
  EXPECT_NE(answer.find("HTTP/1.1 403"), std::string::npos) << answer;
  // Only the first request reaches the origin; the third, sent after /blocked, is not forwarded
  // because the proxy closed.
  EXPECT_EQ(origin.request_count(), 1u);
}

TEST_F(CorvelnProxyTest, RejectIsAnsweredByTheProxyItself) {
  CorvelnSetup setup;
  setup.default_acl = "{+forward-rule}\n# block the origin\nIP-CIDR,127.0.0.0/8,REJECT\n";
  CorvelnRun run(dir, setup);
  auto plain = fetch(origin_url(origin, "/hello"), {http_proxy(run), false});
  EXPECT_EQ(plain.status, 403);
  auto tunnel = fetch(origin_url(origin, "/hello"), {http_proxy(run), true});
  // For a CONNECT the refusal shows up as curl failing, with the proxy's 403 kept in connect_code.
  EXPECT_NE(tunnel.curl_code, CURLE_OK);
  EXPECT_EQ(tunnel.connect_code, 403);
  auto socks = fetch(origin_url(origin, "/hello"), {socks_proxy(run), false});
  EXPECT_NE(socks.curl_code, CURLE_OK);
  // CURLPX_REPLY_NOT_ALLOWED is curl's code for a SOCKS reply that says the ruleset forbids the
  // connection.
  EXPECT_EQ(socks.proxy_error, CURLPX_REPLY_NOT_ALLOWED);
  EXPECT_EQ(origin.request_count(), 0u);
  const std::string out = run.process->output();
  EXPECT_NE(out.find("rejected: http GET 127.0.0.1:" + std::to_string(origin.port())),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("by Default.acl:3"), std::string::npos) << out;
  EXPECT_NE(out.find("rejected: socks CONNECT"), std::string::npos) << out;
}

TEST_F(CorvelnProxyTest, ProxyRouteGoesThroughTheSocksRelay) {
  // The relay is created before corveln so that its port is known when the setup is filled in.
  MicrosocksRelay relay(dir);
  CorvelnSetup setup;
  setup.default_acl = "{+forward-rule}\nDOMAIN-SUFFIX,*,PROXY\n";
  setup.relay_host = "127.0.0.1";
  setup.relay_port = relay.port();
  CorvelnRun run(dir, setup);
  for (const Road& road : kRoads) {
    auto r = fetch(origin_url(origin, "/hello"), {road.proxy(run), road.tunnel});
    EXPECT_EQ(r.curl_code, CURLE_OK) << road.name << " " << run.process->output();
    EXPECT_EQ(r.body, "hello from origin") << road.name;
  }
  auto remotes = origin.remote_addresses();
  ASSERT_EQ(remotes.size(), kRoads.size());
  for (const auto& remote : remotes) EXPECT_EQ(remote, kRelayOutAddress);
  // "type 2" is the relay type as corveln reports it; the line confirms corveln spoke SOCKS5 to
  // the relay.
  EXPECT_NE(run.process->output().find("type 2, spoken to as SOCKS5"), std::string::npos);
}

TEST_F(CorvelnProxyTest, ProxyRouteFailsCleanlyWithoutARelay) {
  CorvelnSetup setup;
  setup.default_acl = "{+forward-rule}\nDOMAIN-SUFFIX,*,PROXY\n";
  // relay_port points at a port that refuses connections, so every PROXY route fails at the relay
  // connect.
  RefusingPort refusing;
  setup.relay_host = "127.0.0.1";
  setup.relay_port = refusing.port();
  CorvelnRun run(dir, setup);
  auto plain = fetch(origin_url(origin, "/hello"), {http_proxy(run), false});
  // An HTTP client gets 502 from corveln; a SOCKS client gets curl's connection-refused proxy
  // error.
  EXPECT_EQ(plain.status, 502);
  auto socks = fetch(origin_url(origin, "/hello"), {socks_proxy(run), false});
  EXPECT_NE(socks.curl_code, CURLE_OK);
  EXPECT_EQ(socks.proxy_error, CURLPX_REPLY_CONNECTION_REFUSED);
  const std::string out = run.process->output();
  EXPECT_NE(out.find("failed: http GET"), std::string::npos) << out;
  EXPECT_NE(out.find("relay connect failed"), std::string::npos) << out;
  // A failed relay connect must not stop the process.
  EXPECT_TRUE(run.process->running());
}

TEST_F(CorvelnProxyTest, ShareListenerDemandsItsCredentials) {
  const int share_port = free_port();
  CorvelnSetup setup;
  setup.extra_args = {"--share-host", "127.0.0.1", "--share-port", std::to_string(share_port),
                      "--share-user", "friend",    "--share-pass", "Pa55-word"};
  CorvelnRun run(dir, setup);
  ASSERT_TRUE(wait_for_port(share_port, std::chrono::seconds(5)));
  const std::string share_http = "http://127.0.0.1:" + std::to_string(share_port);
  const std::string share_socks = "socks5h://127.0.0.1:" + std::to_string(share_port);
  struct Case {
    std::string proxy;
    bool tunnel;
    std::string login;
    bool allowed;
  };
  // Each case gives a proxy URL, the tunnel flag, curl's user:password login (empty for none) and
  // whether the request must succeed.
  const std::vector<Case> cases = {
      {share_http, false, "friend:Pa55-word", true},
      {share_http, true, "friend:Pa55-word", true},
      {share_socks, false, "friend:Pa55-word", true},
      {share_http, false, "", false},
      {share_http, false, "friend:wrong", false},
      {share_http, true, "other:Pa55-word", false},
      {share_socks, false, "", false},
      {share_socks, false, "friend:Pa55-wor", false},
      // The local listeners need no credentials.
      {http_proxy(run), false, "", true},
      {socks_proxy(run), false, "", true},
  };
  for (const auto& c : cases) {
    auto r = fetch(origin_url(origin, "/hello"), {c.proxy, c.tunnel, c.login});
    // Allowed means both a curl success and a 200 from the origin; refusal can show as either one
    // failing.
    EXPECT_EQ(r.curl_code == CURLE_OK && r.status == 200, c.allowed)
        << c.proxy << " tunnel " << c.tunnel << " login " << c.login << " code " << r.curl_code
        << " status " << r.status;
  }
  auto plain = fetch(origin_url(origin, "/hello"), {share_http, false, "friend:wrong"});
  // A wrong password on plain HTTP is answered with 407 rather than a closed connection.
  EXPECT_EQ(plain.status, 407);
  // Stopping the process and waiting for it makes the output complete before it is searched.
  run.process->signal(SIGTERM);
  ASSERT_TRUE(run.process->wait_exit(std::chrono::seconds(5)));
  const std::string out = run.process->output();
  EXPECT_NE(out.find("share 127.0.0.1:" + std::to_string(share_port) + " with credentials"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("proxy authentication required"), std::string::npos) << out;
  // No secret ever reaches the output: neither the password nor the start token.
  EXPECT_EQ(out.find("Pa55"), std::string::npos) << out;
  // The start token is the last argument corveln was started with; its first 20 characters are
  // enough to spot a leak.
  const std::string token = run.args[run.args.size() - 1];
  EXPECT_EQ(out.find(token.substr(0, 20)), std::string::npos) << out;
}

TEST_F(CorvelnProxyTest, ShareListenerWithoutCredentialsIsOpen) {
  const int share_port = free_port();
  CorvelnSetup setup;
  setup.extra_args = {"--share-host", "127.0.0.1", "--share-port", std::to_string(share_port)};
  CorvelnRun run(dir, setup);
  ASSERT_TRUE(wait_for_port(share_port, std::chrono::seconds(5)));
  // Without credentials, both HTTP and SOCKS on the share port serve requests with no login.
  for (const std::string& proxy : {"http://127.0.0.1:" + std::to_string(share_port),
                                   "socks5h://127.0.0.1:" + std::to_string(share_port)}) {
    auto r = fetch(origin_url(origin, "/hello"), {proxy, false});
    EXPECT_EQ(r.body, "hello from origin") << proxy;
  }
}

TEST_F(CorvelnProxyTest, BadStartTokensAreRefused) {
  const std::time_t now = std::time(nullptr);
  // Each case pairs a token with the refusal text expected for it; the generated tokens differ
  // from a good one in one input each: key, age (an hour old) or the user field.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", "start token is missing"},
      {"0g,11", "start token is malformed"},
      {make_start_token("0000", "ffeeddccbbaa99887766554433221100", now),
       "start token is not valid"},
      {make_start_token("0000", kTestTokenKey, now - 3600), "start token has expired"},
      {make_start_token("9999", kTestTokenKey, now), "start token was made for another user"},
  };
  for (const auto& [token, message] : cases) {
    // Each case gets its own directory and process, since every run is expected to exit.
    TempDir run_dir;
    CorvelnSetup setup;
    setup.token = token;
    CorvelnRun run(run_dir, setup, false);
    auto status = run.process->wait_exit(std::chrono::seconds(5));
    ASSERT_TRUE(status) << message;
    EXPECT_TRUE(WIFEXITED(*status));
    // Every kind of refused start exits with status 3.
    EXPECT_EQ(WEXITSTATUS(*status), 3) << message;
    EXPECT_NE(run.process->output().find("corveln: refused to start: " + message),
              std::string::npos)
        << run.process->output();
  }
}

TEST_F(CorvelnProxyTest, SigtermClosesTheListenersAndExitsZero) {
  CorvelnRun run(dir, CorvelnSetup{});
  // Connections still in use when the stop comes: an open tunnel and a half-sent head.
  const std::string target = "127.0.0.1:" + std::to_string(origin.port());
  // An established CONNECT tunnel and a half-sent request head are both still open when SIGTERM
  // arrives; the exit must not wait for them.
  RawSocket tunnel(run.http_port);
  tunnel.send("CONNECT " + target + " HTTP/1.1\r\nHost: " + target + "\r\n\r\n");
  EXPECT_EQ(tunnel.receive().rfind("HTTP/1.1 200 ", 0), 0u);
  RawSocket half(run.http_port);
  half.send("GET http://" + target + "/hello HTTP/1.1\r\n");
  run.process->signal(SIGTERM);
  auto status = run.process->wait_exit(std::chrono::seconds(5));
  ASSERT_TRUE(status);
  EXPECT_TRUE(WIFEXITED(*status));
  EXPECT_EQ(WEXITSTATUS(*status), 0);
  // A zero wait means the port must refuse at once, so the listeners are already closed.
  EXPECT_FALSE(wait_for_port(run.http_port, std::chrono::milliseconds(0)));
  EXPECT_FALSE(wait_for_port(run.socks_port, std::chrono::milliseconds(0)));
  const std::string out = run.process->output();
  // The start line must be the first output.
  EXPECT_EQ(out.find("corveln: started: "), 0u) << out;
  EXPECT_NE(out.find("corveln: stopped\n"), std::string::npos) << out;
}

TEST_F(CorvelnProxyTest, MalformedRequestsAreAnsweredAndClosed) {
  CorvelnSetup setup;
  // One-second time-outs keep the idle cases below short.
  setup.socket_timeout = 1;
  setup.keep_alive_timeout = 1;
  CorvelnRun run(dir, setup);
  struct Case {
    int port;
    std::string request;
    std::string answer_start;
  };
  const std::vector<Case> cases = {
      {run.http_port, "GARBAGE\r\n\r\n", "HTTP/1.1 400 "},
      {run.http_port, "GET /not-a-proxy-request HTTP/1.1\r\nHost: x\r\n\r\n", "HTTP/1.1 400 "},
      {run.http_port, "GET http://h/ HTTP/1.1\r\nX: " + std::string(40000, 'a') + "\r\n\r\n",
       "HTTP/1.1 431 "},
      {run.http_port, "POST http://h/ HTTP/1.1\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\n",
       "HTTP/1.1 400 "},
      {run.socks_port, std::string("\x05\x00", 2), ""},
      {run.socks_port, std::string("\x05\x01\x00\x05\x02\x00\x01\x7f\x00\x00\x01\x00\x50", 13),
       std::string("\x05\x00\x05\x07", 4)},
      // Idle: a head that never ends is cut off by the socket time-out, an idle kept-alive
      // connection by the keep-alive time-out.
      {run.http_port, "GET http://h/ HTTP/1.1\r\n", ""},
      {run.http_port,
       "GET http://127.0.0.1:" + std::to_string(origin.port()) +
           "/hello HTTP/1.1\r\nHost: h\r\n\r\n",
       "HTTP/1.1 200 "},
  };
  for (const auto& c : cases) {
    std::string answer = raw_exchange(c.port, c.request);
    EXPECT_EQ(answer.find("<timeout>"), std::string::npos) << c.request.substr(0, 40);
    // Only a prefix is compared; an empty answer_start always matches.
    EXPECT_EQ(answer.substr(0, c.answer_start.size()), c.answer_start) << c.request.substr(0, 40);
  }
  // None of the bad inputs may stop the process.
  EXPECT_TRUE(run.process->running());
  // The time-out's line follows the close the client saw.
  EXPECT_TRUE(
      run.process->wait_for_output("timed out in the request head", std::chrono::seconds(5)));
  const std::string out = run.process->output();
  EXPECT_NE(out.find("malformed request"), std::string::npos) << out;
  EXPECT_NE(out.find("request head too large"), std::string::npos) << out;
}

TEST_F(CorvelnProxyTest, UnparseableRuleLinesAreReportedOnceAndSkipped) {
  CorvelnSetup setup;
  setup.default_acl = "{+forward-rule}\nDOMAIN-SUFFIX,,DIRECT\nIP-CIDR,127.0.0.0/8,DIRECT\n";
  setup.system_acl = "{+forward-rule}\n\nGEOIP,USA,PROXY\n";
  CorvelnRun run(dir, setup);
  auto r = fetch(origin_url(origin, "/hello"), {http_proxy(run), false});
  EXPECT_EQ(r.status, 200);
  const std::string out = run.process->output();
  EXPECT_NE(out.find("skipped rule line Default.acl:2"), std::string::npos) << out;
  EXPECT_NE(out.find("skipped rule line System.acl:3"), std::string::npos) << out;
  // Only the IP-CIDR rule remains after the two skipped lines, giving "1 rules".
  EXPECT_NE(out.find("1 rules"), std::string::npos) << out;
}

}  // namespace
