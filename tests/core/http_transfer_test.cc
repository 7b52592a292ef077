/*
 * Drives fetchHttp and openHttpStream, the low-level transfer calls, against a local origin server
 * and checks what comes back: status, headers and body, redirects, streamed pieces, timeouts,
 * dropped connections, cancellation, and refused URLs and proxies. Each failure is an HttpError
 * whose kind() names the cause, and the failureOf helper reduces a request to that kind. The
 * network_start hold and the virtual clock are checked for how they gate transfers and end holds,
 * and the last test uses raw sockets to make a connect that hangs. The proxy tests set environment
 * variables and check that only the request's own proxy setting counts.
 */
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "http_test_routes.h"
#include "http_test_server.h"
#include "lib/core/async/pending_work.h"
#include "lib/core/async/run_until_done.h"
#include "lib/core/async/timer.h"
#include "lib/core/http/http_stream.h"
#include "lib/core/http/network_start.h"

using namespace std::chrono_literals;

namespace corvelo {
namespace {

using testing::HttpTestServer;
using testing::originRoutes;
using testing::pattern;
using testing::proxyRoutes;

class HttpTransferTest : public ::testing::Test {
 protected:
  // Starts from a default request, so the method, redirect handling and limits are whatever
  // HttpRequest defaults to.
  HttpRequest get(const std::string& path) {
    HttpRequest request;
    request.url = server_.url(path);
    return request;
  }
  // Runs the request to its end and returns the error kind; a request that succeeds is recorded as
  // a test failure and reported as Other, so the caller's comparison fails too unless it expected
  // Other.
  HttpErrorKind failureOf(HttpRequest request) {
    try {
      runUntilDone(fetchHttp(std::move(request)));
    } catch (const HttpError& e) {
      return e.kind();
    }
    ADD_FAILURE() << "no error";
    return HttpErrorKind::Other;
  }

  VirtualTime time_;  // the transfers wait on real sockets, never on the virtual clock
  HttpTestServer server_{originRoutes};
};

TEST_F(HttpTransferTest, GetReturnsStatusHeadersAndBody) {
  HttpResponse response = runUntilDone(fetchHttp(get("/hello")));
  EXPECT_EQ(response.status, 200);
  EXPECT_EQ(response.body, "hello");
  EXPECT_EQ(response.headers.get("x-test"), "one");
  EXPECT_EQ(response.headers.get("Content-Type"), "text/plain");
  EXPECT_EQ(response.url, server_.url("/hello"));
  // Real waits on the sockets leave the virtual clock untouched.
  EXPECT_EQ(time_.elapsed(), Duration(0));
}

TEST_F(HttpTransferTest, MethodsHeadersAndBodiesReachTheServer) {
  struct Case {
    const char* method;
    std::string body;
    std::string expected;
  };
  const std::string big = pattern(300000);  // past the size where curl would ask Expect
  const Case cases[] = {
      {"GET", "", "GET|e|"},          {"POST", R"({"a":1})", R"(POST|e|{"a":1})"},
      {"POST", "", "POST|e|"},        {"PUT", "put body", "PUT|e|put body"},
      {"PATCH", "p", "PATCH|e|p"},    {"DELETE", "", "DELETE|e|"},
      {"post", big, "POST|e|" + big},
  };
  // The lowercase "post" case is expected back as POST, with the 300,000-byte body intact; empty
  // bodies are echoed as nothing after the second '|'.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.method);
    HttpRequest request = get("/echo");
    request.method = c.method;
    request.body = c.body;
    request.headers.add("X-Echo", "e");
    request.headers.add("Content-Type", "application/json");
    HttpResponse response = runUntilDone(fetchHttp(std::move(request)));
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(response.body, c.expected);
  }
}

TEST_F(HttpTransferTest, ErrorStatusesAreAnswersNotFailures) {
  // Statuses from 400 to 503 resolve normally with their bodies; only transport problems throw.
  for (int status : {400, 401, 404, 429, 500, 503}) {
    SCOPED_TRACE(status);
    HttpResponse response = runUntilDone(fetchHttp(get("/status/" + std::to_string(status))));
    EXPECT_EQ(response.status, status);
    EXPECT_EQ(response.body, "status " + std::to_string(status));
  }
}

TEST_F(HttpTransferTest, RedirectsAreFollowedOnlyWhenAsked) {
  // Without followRedirects, the 302 and its Location header come back as they are.
  HttpResponse plain = runUntilDone(fetchHttp(get("/redirect")));
  EXPECT_EQ(plain.status, 302);
  EXPECT_EQ(plain.headers.get("Location"), "/hello");

  HttpRequest follow = get("/redirect");
  follow.followRedirects = true;
  HttpResponse followed = runUntilDone(fetchHttp(std::move(follow)));
  EXPECT_EQ(followed.status, 200);
  EXPECT_EQ(followed.body, "hello");
  // The response url is the final one after following, not the one requested.
  EXPECT_EQ(followed.url, server_.url("/hello"));

  HttpRequest loop = get("/loop");
  loop.followRedirects = true;
  // /loop never ends, so after three redirects the transfer fails instead of looping.
  loop.maxRedirects = 3;
  EXPECT_EQ(failureOf(std::move(loop)), HttpErrorKind::TooManyRedirects);
}

TEST_F(HttpTransferTest, ALargeBodyArrivesWhole) {
  HttpResponse response = runUntilDone(fetchHttp(get("/large")));
  EXPECT_EQ(response.status, 200);
  ASSERT_EQ(response.body.size(), size_t{8} << 20);
  // Compared with == inside EXPECT_TRUE, so a mismatch does not print both 8 MiB strings.
  EXPECT_TRUE(response.body == pattern(8 << 20));
}

TEST_F(HttpTransferTest, ASlowReaderPausesTheTransferWithoutLosingBytes) {
  // Pauses 50 ms after the first piece only; the test passes when the full 8 MiB still arrives in
  // order after the transfer has been held back.
  auto slowRead = [](HttpRequest request) -> Task<std::string> {
    auto stream = co_await openHttpStream(std::move(request));
    std::string body;
    int pieces = 0;
    while (auto piece = co_await stream->next()) {
      body += *piece;
      if (++pieces == 1) co_await sleep(50ms);  // lets curl fill the buffer past its limit
    }
    co_return body;
  };
  HttpRequest request = get("/large");
  // Leaves room for the pause and the rest of the body, so the receive limit is not what is tested
  // here.
  request.receiveTimeout = 5000ms;
  std::string body = runUntilDone(slowRead(std::move(request)));
  EXPECT_TRUE(body == pattern(8 << 20));
}

TEST_F(HttpTransferTest, StreamedBodiesArrivePieceByPiece) {
  // The server waits up to five seconds for the gate before its second piece, so receiving two
  // separate pieces shows the first was handed over before the body was complete.
  auto read = [](HttpTestServer* server, HttpRequest request) -> Task<std::vector<std::string>> {
    auto stream = co_await openHttpStream(std::move(request));
    std::vector<std::string> pieces;
    EXPECT_EQ(stream->status(), 200);
    EXPECT_EQ(stream->headers().get("content-type"), "text/event-stream");
    while (auto piece = co_await stream->next()) {
      pieces.push_back(*piece);
      server->openGate();  // the server sends the second piece only now
    }
    co_return pieces;
  };
  auto pieces = runUntilDone(read(&server_, get("/gated")));
  EXPECT_EQ(pieces, (std::vector<std::string>{"data: one\n\n", "data: two\n\n"}));
}

TEST_F(HttpTransferTest, TheReceiveLimitIsAboutSilenceNotTheWholeTransfer) {
  HttpRequest trickle = get("/trickle");
  // The pieces come 80 ms apart, under the 250 ms limit, though all six together take about 400
  // ms.
  trickle.receiveTimeout = 250ms;
  EXPECT_EQ(runUntilDone(fetchHttp(std::move(trickle))).body, "012345");

  HttpRequest stall = get("/stall");
  stall.receiveTimeout = 150ms;
  auto read = [](HttpRequest request) -> Task<std::string> {
    auto stream = co_await openHttpStream(std::move(request));
    // The first piece, "start", arrives at once; the next read then meets 150 ms of silence.
    std::string got = *co_await stream->next();
    try {
      co_await stream->next();
    } catch (const HttpError& e) {
      co_return got + "|" + std::to_string(static_cast<int>(e.kind())) + "|" + e.what();
    }
    co_return "no error";
  };
  // The error text names the limit in milliseconds.
  EXPECT_EQ(runUntilDone(read(std::move(stall))),
            "start|" + std::to_string(static_cast<int>(HttpErrorKind::ReceiveTimeout)) +
                "|Receive timeout: no data for 150 ms");

  HttpRequest hang = get("/hang");
  // Silence before any header counts too.
  hang.receiveTimeout = 150ms;
  EXPECT_EQ(failureOf(std::move(hang)), HttpErrorKind::ReceiveTimeout);
}

TEST_F(HttpTransferTest, TheTotalLimitEndsALongTransfer) {
  HttpRequest request = get("/stall");
  // The kind must be TotalTimeout, so the total limit is what ends the stalled body here.
  request.totalTimeout = 200ms;
  EXPECT_EQ(failureOf(std::move(request)), HttpErrorKind::TotalTimeout);
}

TEST_F(HttpTransferTest, AConnectionDroppedMidStreamIsAFailure) {
  auto read = [](HttpRequest request) -> Task<std::string> {
    auto stream = co_await openHttpStream(std::move(request));
    std::string got;
    try {
      while (auto piece = co_await stream->next()) got += *piece;
    } catch (const HttpError& e) {
      EXPECT_EQ(e.kind(), HttpErrorKind::Connection) << e.what();
      co_return std::to_string(got.size()) + " then failed";
    }
    co_return "ended cleanly";
  };
  // The server promised 1000 bytes and sent 100 before cutting off; the stream hands those 100
  // over and then throws Connection, and fetchHttp fails the same way.
  EXPECT_EQ(runUntilDone(read(get("/drop"))), "100 then failed");
  EXPECT_EQ(failureOf(get("/drop")), HttpErrorKind::Connection);
}

TEST_F(HttpTransferTest, BadUrlsAreRefusedBeforeAnyConnection) {
  const std::string hostPort = "127.0.0.1:" + std::to_string(server_.port());
  // Each text lacks something the proxy form needs or uses another form: no address, no port, a
  // SOCKS entry, no keyword, a non-numeric port.
  const char* proxyTexts[] = {"PROXY", "PROXY 127.0.0.1", "SOCKS 127.0.0.1:1", "127.0.0.1:80",
                              "PROXY a:b"};
  // No scheme, an unsupported scheme, a file URL, an empty string, and a scheme with no host.
  for (const std::string& url :
       {hostPort + "/hello", std::string("localhost/hello"), "ftp://" + hostPort + "/hello",
        std::string("file:///etc/hostname"), std::string(""), std::string("http://")}) {
    SCOPED_TRACE(url);
    HttpRequest request;
    request.url = url;
    EXPECT_EQ(failureOf(std::move(request)), HttpErrorKind::InvalidUrl);
  }
  for (const char* text : proxyTexts) {
    SCOPED_TRACE(text);
    HttpRequest request = get("/hello");
    request.proxy = text;
    EXPECT_EQ(failureOf(std::move(request)), HttpErrorKind::InvalidProxy);
  }
  // None of these reached the server: they are refused before connecting.
  EXPECT_EQ(server_.hits.load(), 0);
}

TEST_F(HttpTransferTest, RefusedConnectionsFail) {
  int closedPort;
  {
    // The server is destroyed at once, leaving a port that nothing listens on.
    HttpTestServer gone([](httplib::Server&, HttpTestServer&) {});
    closedPort = gone.port();
  }
  HttpRequest request;
  request.url = "http://127.0.0.1:" + std::to_string(closedPort) + "/";
  // The expected kind is Connect, not ConnectTimeout, so the refusal must come before this limit.
  request.connectTimeout = 2000ms;
  EXPECT_EQ(failureOf(std::move(request)), HttpErrorKind::Connect);
}

TEST_F(HttpTransferTest, AHeldNetworkKeepsTransfersFromCurlUntilReleased) {
  // Holds transfers for an hour of virtual time; within this test, only release() ends it.
  network_start::hold(std::chrono::hours(1));
  Task<HttpResponse> kept = fetchHttp(get("/hello"));
  CancelToken cancel;
  Task<HttpResponse> cancelled = fetchHttp(get("/hello"), cancel);
  cancel.cancel();
  // Runs the loop and real time together for about 100 ms, so a request that had gone out would
  // have reached the server.
  for (int i = 0; i < 20; ++i) {  // long enough for a request that went out to arrive
    runPending();
    std::this_thread::sleep_for(5ms);
  }
  EXPECT_FALSE(kept.done());
  EXPECT_EQ(server_.hits, 0);
  try {
    runUntilDone(std::move(cancelled));
    ADD_FAILURE() << "a transfer cancelled while held went on";
  } catch (const HttpError& e) {
    EXPECT_EQ(e.kind(), HttpErrorKind::Cancelled);
  }

  network_start::release();
  EXPECT_FALSE(network_start::held());
  EXPECT_EQ(runUntilDone(std::move(kept)).body, "hello");
  // Only one hit after the release: the cancelled transfer never went out.
  EXPECT_EQ(server_.hits, 1) << "the cancelled transfer reached the server after the release";

  // Unreleased, the hold ends by itself at its limit.
  network_start::hold(10s);
  // Started while held; advancing the virtual clock to the ten-second limit lifts the hold and
  // lets it through.
  Task<HttpResponse> late = fetchHttp(get("/hello"));
  time_.advance(9s);
  EXPECT_TRUE(network_start::held());
  time_.advance(1s);
  EXPECT_FALSE(network_start::held());
  EXPECT_EQ(runUntilDone(std::move(late)).body, "hello");
}

TEST_F(HttpTransferTest, CancellationEndsTheWaitAtAnyStage) {
  {
    // Already cancelled before the fetch starts.
    CancelToken cancel;
    cancel.cancel();
    try {
      runUntilDone(fetchHttp(get("/hello"), cancel));
      FAIL();
    } catch (const HttpError& e) {
      EXPECT_EQ(e.kind(), HttpErrorKind::Cancelled);
    }
  }
  {
    // Before the head: the server never answers, a timer cancels.
    CancelToken cancel;
    // Would cancel at 30 s of virtual time; the direct cancel after runPending ends the wait
    // first.
    Timer timer = Timer::oneShot(30s, [cancel]() mutable { cancel.cancel(); });
    Task<HttpResponse> task = fetchHttp(get("/hang"), cancel);
    runPending();
    cancel.cancel();
    try {
      runUntilDone(std::move(task));
      FAIL();
    } catch (const HttpError& e) {
      EXPECT_EQ(e.kind(), HttpErrorKind::Cancelled);
    }
  }
  {
    // Mid-body, through the stream.
    auto read = [](HttpRequest request) -> Task<std::string> {
      auto stream = co_await openHttpStream(std::move(request));
      std::string first = *co_await stream->next();
      // Cancelling through the stream rather than a token makes the waiting next() throw
      // Cancelled.
      stream->cancel();
      try {
        co_await stream->next();
      } catch (const HttpError& e) {
        co_return first + (e.kind() == HttpErrorKind::Cancelled ? " cancelled" : " other");
      }
      co_return first + " not cancelled";
    };
    EXPECT_EQ(runUntilDone(read(get("/stall"))), "start cancelled");
  }
  {
    // Dropping the stream mid-body stops the transfer too.
    auto drop = [](HttpRequest request) -> Task<void> {
      auto stream = co_await openHttpStream(std::move(request));
      co_await stream->next();
    };
    // The stream goes out of scope while the server still stalls.
    runUntilDone(drop(get("/stall")));
    // No work left registered means that dropping the stream ended the transfer.
    EXPECT_EQ(PendingWork::count(), 0);
  }
}

TEST_F(HttpTransferTest, ManyRequestsRunAtOnceOnTheMainLoop) {
  // All 40 start before any is awaited, so they run at the same time: i % 4 == 0 sends ten to
  // /trickle for "012345" and thirty to /hello.
  auto many = [](HttpTestServer* server) -> Task<int> {
    std::vector<Task<HttpResponse>> tasks;
    for (int i = 0; i < 40; ++i) {
      HttpRequest request;
      request.url = server->url(i % 4 ? "/hello" : "/trickle");
      tasks.push_back(fetchHttp(std::move(request)));
    }
    int ok = 0;
    for (auto& task : tasks) {
      HttpResponse response = co_await task;
      ok += response.status == 200 && (response.body == "hello" || response.body == "012345");
    }
    co_return ok;
  };
  EXPECT_EQ(runUntilDone(many(&server_)), 40);
}

// Sets the usual proxy variables for one test.
class ProxyEnvironment {
 public:
  explicit ProxyEnvironment(const std::string& proxy) {
    for (const char* name : kNames) setenv(name, proxy.c_str(), 1);
    unsetenv("no_proxy");
    unsetenv("NO_PROXY");
  }
  // Only unsets; earlier values of these variables are not brought back.
  ~ProxyEnvironment() {
    for (const char* name : kNames) unsetenv(name);
  }

 private:
  static constexpr const char* kNames[] = {"http_proxy", "https_proxy", "HTTPS_PROXY", "all_proxy",
                                           "ALL_PROXY"};
};

TEST_F(HttpTransferTest, PerRequestProxiesAndTheEnvironmentIgnored) {
  HttpTestServer proxy(proxyRoutes);
  const std::string proxyText = "PROXY 127.0.0.1:" + std::to_string(proxy.port());

  HttpRequest through = get("/hello");
  through.proxy = proxyText;
  EXPECT_EQ(runUntilDone(fetchHttp(through)).body, "via proxy GET " + server_.url("/hello"));

  HttpRequest listed = get("/hello");
  // With a list, the first entry, the proxy, is used.
  listed.proxy = proxyText + "; DIRECT";
  EXPECT_EQ(runUntilDone(fetchHttp(listed)).body, "via proxy GET " + server_.url("/hello"));
  EXPECT_EQ(proxy.hits.load(), 2);

  // From here the environment points at the proxy, but a request with no proxy or with DIRECT
  // still goes straight to the origin: proxy hits stay at 2, and the origin counts these two.
  ProxyEnvironment env("http://127.0.0.1:" + std::to_string(proxy.port()));
  HttpRequest unproxied = get("/hello");
  EXPECT_EQ(runUntilDone(fetchHttp(unproxied)).body, "hello");
  HttpRequest direct = get("/hello");
  direct.proxy = "DIRECT";
  EXPECT_EQ(runUntilDone(fetchHttp(direct)).body, "hello");
  EXPECT_EQ(proxy.hits.load(), 2);
  EXPECT_EQ(server_.hits.load(), 2);
}

TEST_F(HttpTransferTest, AGivenProxyIsUsedWhateverNoProxySays) {
  HttpTestServer proxy(proxyRoutes);
  // What the host's environment scripts write for other programs.
  struct NoProxyEnvironment {
    NoProxyEnvironment() {
      for (const char* name : {"no_proxy", "NO_PROXY"}) setenv(name, "localhost,127.0.0.1", 1);
    }
    ~NoProxyEnvironment() {
      for (const char* name : {"no_proxy", "NO_PROXY"}) unsetenv(name);
    }
  } env;
  HttpRequest through = get("/hello");
  through.proxy = "PROXY 127.0.0.1:" + std::to_string(proxy.port());
  EXPECT_EQ(runUntilDone(fetchHttp(through)).body, "via proxy GET " + server_.url("/hello"));
  EXPECT_EQ(proxy.hits.load(), 1);
  EXPECT_EQ(server_.hits.load(), 0);
}

}  // namespace
}  // namespace corvelo

namespace corvelo {
namespace {

// A listening socket whose accept queue is full: the kernel drops further handshakes, so a
// connection attempt hangs as it would towards a silent host.
class FullBacklog {
 public:
  // Binds port 0 on loopback, so getsockname supplies the chosen port, and listens with a backlog
  // of 0.
  FullBacklog() {
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(listener_, 0);
    socklen_t length = sizeof address;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    // The four non-blocking connects return at once and fill the queue; the sleep gives their
    // handshakes time to land.
    for (int& filler : fillers_) {
      filler = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
      ::connect(filler, reinterpret_cast<sockaddr*>(&address), sizeof address);
    }
    std::this_thread::sleep_for(50ms);  // let the fillers' handshakes land in the queue
  }
  ~FullBacklog() {
    for (int filler : fillers_) ::close(filler);
    ::close(listener_);
  }
  int port() const { return port_; }

 private:
  int listener_ = -1;
  // The queue fillers; the client's connect comes after them and so gets no answer.
  int fillers_[4] = {-1, -1, -1, -1};
  int port_ = 0;
};

TEST(HttpConnectTest, TheConnectLimitEndsAHangingConnect) {
  VirtualTime time;
  FullBacklog backlog;
  HttpRequest request;
  request.url = "http://127.0.0.1:" + std::to_string(backlog.port()) + "/";
  // The limit must show up as ConnectTimeout, a kind separate from the Connect kind a refusal
  // gives.
  request.connectTimeout = 200ms;
  request.receiveTimeout = 10000ms;  // not yet connected: the receive limit does not apply
  try {
    runUntilDone(fetchHttp(std::move(request)));
    FAIL() << "connected";
  } catch (const HttpError& e) {
    EXPECT_EQ(e.kind(), HttpErrorKind::ConnectTimeout) << e.what();
  }
}

}  // namespace
}  // namespace corvelo
