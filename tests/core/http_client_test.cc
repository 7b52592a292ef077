#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "http_test_routes.h"
#include "http_test_server.h"
#include "lib/core/async/run_until_done.h"
#include "lib/core/http/http_client.h"
#include "lib/core/http/http_client_adapter.h"
#include "lib/core/http/streaming_http_client.h"

using namespace std::chrono_literals;

namespace corvelo {
namespace {

using testing::HttpTestServer;

class HttpClientTest : public ::testing::Test {
 protected:
  // Declared before the servers, so it is constructed before them and destroyed after them.
  VirtualTime time_;
  HttpTestServer origin_{testing::originRoutes};
  HttpTestServer proxy_{testing::proxyRoutes};
  std::string proxyText() const { return "PROXY 127.0.0.1:" + std::to_string(proxy_.port()); }
};

// The /echo route answers "METHOD|X-Echo header|body", so each expectation checks method, header
// and body at once; a HEAD answer has status 200 and no body, and a 404 comes back as a response
// rather than an error.
TEST_F(HttpClientTest, ShorthandsSendTheirMethodAndBody) {
  HttpClient client;
  const std::string url = origin_.url("/echo");
  const HttpHeaders echo{{"X-Echo", "h"}};
  EXPECT_EQ(runUntilDone(client.get(url, echo)).body, "GET|h|");
  EXPECT_EQ(runUntilDone(client.post(url, "b1", echo)).body, "POST|h|b1");
  EXPECT_EQ(runUntilDone(client.put(url, "b2", echo)).body, "PUT|h|b2");
  EXPECT_EQ(runUntilDone(client.patch(url, "b3", echo)).body, "PATCH|h|b3");
  EXPECT_EQ(runUntilDone(client.del(url, echo)).body, "DELETE|h|");
  HttpResponse head = runUntilDone(client.head(origin_.url("/hello")));
  EXPECT_EQ(head.status, 200);
  EXPECT_EQ(head.body, "");
  EXPECT_EQ(runUntilDone(client.get(origin_.url("/status/404"))).status, 404);
}

TEST_F(HttpClientTest, OptionsFillWhatARequestLeavesOpen) {
  HttpClient::Options options;
  options.defaultHeaders.add("X-Echo", "default");
  // Long enough that a loaded machine's answers still arrive, short enough for the hang.
  options.receiveTimeout = 1s;
  HttpClient client(options);
  EXPECT_EQ(runUntilDone(client.get(origin_.url("/echo"))).body, "GET|default|");
  // A header given with the request replaces the default one even though its name differs in case,
  // giving "mine" and not "default".
  EXPECT_EQ(runUntilDone(client.get(origin_.url("/echo"), {{"x-echo", "mine"}})).body, "GET|mine|");
  // Redirects are followed by default, unless the request says otherwise.
  EXPECT_EQ(runUntilDone(client.get(origin_.url("/redirect"))).body, "hello");
  // followRedirects on the request overrides the client's default, so the 302 itself is returned.
  HttpRequest noFollow;
  noFollow.url = origin_.url("/redirect");
  noFollow.followRedirects = false;
  EXPECT_EQ(runUntilDone(client.send(noFollow)).status, 302);
  // /hang sends nothing until its server is released, so the one-second receive limit is what ends
  // this request.
  try {
    runUntilDone(client.get(origin_.url("/hang")));
    FAIL();
  } catch (const HttpError& e) {
    EXPECT_EQ(e.kind(), HttpErrorKind::ReceiveTimeout);
  }
}

TEST_F(HttpClientTest, AProxyFoundPerRequestIsUsed) {
  HttpClient::Options options;
  int asked = 0;
  const std::string text = proxyText();
  options.findProxy = [&asked, text](std::string url) -> Task<std::string> {
    ++asked;
    co_return url.find("/hello") != std::string::npos ? text : "DIRECT";
  };
  HttpClient client(options);
  EXPECT_EQ(runUntilDone(client.get(origin_.url("/hello"))).body,
            "via proxy GET " + origin_.url("/hello"));
  EXPECT_EQ(runUntilDone(client.get(origin_.url("/echo"))).body, "GET||");
  EXPECT_EQ(asked, 2);
  EXPECT_EQ(proxy_.hits.load(), 1);
}

TEST_F(HttpClientTest, ClosingCancelsRunningRequestsAndRefusesNewOnes) {
  auto client = std::make_unique<HttpClient>();
  Task<HttpResponse> running = client->get(origin_.url("/hang"));
  // Lets the request get under way, so close() has a running transfer to cancel rather than one
  // never started.
  runPending();
  client->close();
  EXPECT_THROW(runUntilDone(std::move(running)), HttpError);
  try {
    runUntilDone(client->get(origin_.url("/hello")));
    FAIL();
  } catch (const HttpError& e) {
    EXPECT_EQ(std::string(e.what()), "Client is already closed");
  }
  // Destroying a client cancels too, and nothing dangles.
  auto other = std::make_unique<HttpClient>();
  Task<HttpResponse> orphan = other->get(origin_.url("/hang"));
  // The task outlives its client; running it afterwards must end in an HttpError.
  other.reset();
  EXPECT_THROW(runUntilDone(std::move(orphan)), HttpError);
}

TEST_F(HttpClientTest, AnAnswerBeingReadIsCancelledByItsTokenAndByClosing) {
  // Runs the same stalled read twice, ending it once through the token and once by closing the
  // client; either way the waiting next() must end with Cancelled.
  for (const bool byClosing : {false, true}) {
    HttpClient client;
    CancelToken cancel;
    std::unique_ptr<HttpStream> stream = runUntilDone(client.sendStreamed({.url = origin_.url("/stall")}, cancel));
    ASSERT_TRUE(runUntilDone(stream->next()));  // the first piece, then the server goes silent
    Task<std::optional<std::string>> waiting = stream->next();
    runPending();
    if (byClosing)
      client.close();
    else
      cancel.cancel();
    try {
      runUntilDone(std::move(waiting));
      ADD_FAILURE() << "the stalled body went on, closing: " << byClosing;
    } catch (const HttpError& e) {
      EXPECT_EQ(e.kind(), HttpErrorKind::Cancelled);
    }
  }
}

TEST_F(HttpClientTest, StreamingClientValidatesStatusesAndJoinsTheBaseUrl) {
  StreamingHttpClient::BaseOptions options;
  options.baseUrl = origin_.url("/");
  options.headers.add("X-Echo", "base");
  StreamingHttpClient client(options);
  client.addInterceptor([](HttpRequest& request) {
    request.headers.set("X-Echo", request.headers.get("X-Echo").value_or("") + "+i");
  });

  EXPECT_EQ(runUntilDone(client.post("echo", "b")).body, "POST|base+i|b");
  EXPECT_EQ(runUntilDone(client.get("/hello")).body, "hello");
  // By default a 503 is thrown as HttpStatusError carrying the whole response; replacing
  // validateStatus with one that accepts everything makes it a plain answer.
  try {
    runUntilDone(client.get("status/503"));
    FAIL();
  } catch (const HttpStatusError& e) {
    EXPECT_EQ(e.response().status, 503);
    EXPECT_EQ(e.response().body, "status 503");
    EXPECT_STREQ(e.what(), "Http status error [503]");
  }
  client.options().validateStatus = [](int) { return true; };
  EXPECT_EQ(runUntilDone(client.get("status/503")).status, 503);
}

// Wraps the default adapter the way a proxy-aware adapter does: a fresh client factory whose
// proxy answers one text, made on the first fetch.
class ThroughProxyAdapter : public HttpClientAdapter {
 public:
  // Each client the inner adapter creates is counted and sends through the given proxy text; the
  // captured this stays valid because inner_ is a member and dies with the adapter.
  explicit ThroughProxyAdapter(std::string proxyText) {
    inner_.setCreateHttpClient([proxyText, this] {
      ++clientsMade;
      HttpClient::Options options;
      options.proxy = proxyText;
      return std::make_unique<HttpClient>(options);
    });
  }
  Task<std::unique_ptr<HttpStream>> fetch(HttpRequest request, CancelToken cancel) override {
    return inner_.fetch(std::move(request), std::move(cancel));
  }
  int clientsMade = 0;

 private:
  DefaultHttpClientAdapter inner_;
};

TEST_F(HttpClientTest, AnAdapterDecidesHowRequestsTravel) {
  StreamingHttpClient client;
  auto adapter = std::make_shared<ThroughProxyAdapter>(proxyText());
  client.setAdapter(adapter);
  EXPECT_EQ(runUntilDone(client.get(origin_.url("/hello"))).body,
            "via proxy GET " + origin_.url("/hello"));
  // Reads a request through the streaming path, so both the buffered and the streamed calls are
  // shown to use the adapter.
  auto streamed = [](StreamingHttpClient* c, std::string url) -> Task<std::string> {
    HttpRequest request;
    request.url = std::move(url);
    auto stream = co_await c->stream(std::move(request));
    co_return co_await stream->readAll();
  };
  EXPECT_EQ(runUntilDone(streamed(&client, origin_.url("/echo"))),
            "via proxy GET " + origin_.url("/echo"));
  EXPECT_EQ(adapter->clientsMade, 1);
  EXPECT_EQ(origin_.hits.load(), 0);
}

}  // namespace
}  // namespace corvelo
