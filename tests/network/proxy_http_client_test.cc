/*
 * Checks ProxyClientAdapter, which sends plain-HTTP requests through the local proxy whose port
 * comes from the httpPort setting, with ConfigHostStandin instances acting as that proxy. The
 * fixture's constructor points httpPort at proxy_, and tests switch it with usePort or setInt to
 * show that the choice follows the settings on each request. Further cases cover the JSON rewrite
 * for streaming chat requests, body encodings, response headers, errors before an answer,
 * ProxyService::getProxyIP and CorvelProxyAwareAdapter.
 */
#include "lib/utils/proxy_http_client.h"

#include <gtest/gtest.h>

#include "fixtures/config_host_standin.h"
#include "lib/core/http/streaming_http_client.h"
#include "lib/services/proxy_service.h"
#include "network_test_base.h"

using nlohmann::json;

namespace corvelo {
namespace {

// The stand-in plays the local HTTP proxy: plain-HTTP requests arrive at it in proxy form,
// with the whole URL as their target, and it answers them itself.
class ProxyHttpClientTest : public testing::NetworkTestBase {
 protected:
  ProxyHttpClientTest() { usePort(proxy_); }
  void usePort(const testing::ConfigHostStandin& proxy) { setInt("httpPort", proxy.port()); }
  // Answers every target the proxy can see.
  void answerAll(testing::ConfigHostStandin& proxy, testing::ConfigHostAnswer answer) {
    // These are the only targets the tests request, so one call gives every test its answer
    // whatever URL it uses.
    for (const char* target :
         {"http://chat.example/v1/chat", "http://api.openai.com/v1/chat/completions",
          "http://echo.example/ip"})
      proxy.answer(target, answer);
  }
  testing::ConfigHostStandin proxy_;
};

TEST_F(ProxyHttpClientTest, ProxyFollowsTheSettingsPerRequest) {
  testing::ConfigHostStandin second;
  answerAll(proxy_, {200, "first"});
  answerAll(second, {200, "second"});
  ProxyClientAdapter client;
  EXPECT_EQ(runUntilDone(client.get("http://chat.example/v1/chat")).body, "first");
  // The same client now reaches the second proxy, so the adapter keeps no port of its own between
  // requests.
  usePort(second);
  EXPECT_EQ(runUntilDone(client.get("http://chat.example/v1/chat")).body, "second");
  EXPECT_EQ(second.lastRequest().target, "http://chat.example/v1/chat");
  EXPECT_EQ(runUntilDone(localProxyText()), "PROXY 127.0.0.1:" + std::to_string(second.port()));
}

TEST_F(ProxyHttpClientTest, StreamIsAddedForTheOpenAiApiOnly) {
  answerAll(proxy_, {200, "data: {}\n\n", "text/event-stream"});
  const std::string body = R"({"model":"gpt-4o","messages":[{"role":"user","content":"hi"}]})";
  struct Case {
    std::string url;
    std::string body;
    std::string accept;
    std::string expected;
  };
  // Only the first case is rewritten: the chat-completions URL, an event-stream Accept and a JSON
  // object without stream. The others each break one condition (another host, a JSON Accept,
  // stream already set, a body that is not JSON) and go out unchanged; the added key lands at the
  // end of the object.
  const Case cases[] = {
      {"http://api.openai.com/v1/chat/completions", body, "text/event-stream",
       R"({"model":"gpt-4o","messages":[{"role":"user","content":"hi"}],"stream":true})"},
      {"http://chat.example/v1/chat", body, "text/event-stream", body},
      {"http://api.openai.com/v1/chat/completions", body, "application/json", body},
      {"http://api.openai.com/v1/chat/completions", R"({"stream":true,"model":"x"})",
       "text/event-stream", R"({"stream":true,"model":"x"})"},
      {"http://api.openai.com/v1/chat/completions", "not json", "text/event-stream", "not json"},
  };
  ProxyClientAdapter client;
  for (const auto& c : cases) {
    ProxyRequest request;
    request.method = "POST";
    request.url = c.url;
    request.headers.add("Accept", c.accept);
    request.headers.add("Content-Type", "application/json");
    request.textBody = c.body;
    ProxyStreamedResponse response = runUntilDone(client.send(std::move(request)));
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(response.reasonPhrase, "OK");
    EXPECT_EQ(runUntilDone(response.stream->readAll()), "data: {}\n\n");
    auto sent = proxy_.lastRequest();
    EXPECT_EQ(sent.body, c.expected) << c.url << " " << c.accept;
    // The caller sent bare application/json; the adapter adds the UTF-8 charset on the way out.
    EXPECT_EQ(sent.headers["content-type"], "application/json; charset=utf-8");
    EXPECT_EQ(sent.headers["accept"], c.accept);
  }
}

TEST_F(ProxyHttpClientTest, TextIsSentAsUtf8) {
  answerAll(proxy_, {200, "{}"});
  ProxyClientAdapter client;
  ProxyRequest request;
  request.method = "POST";
  request.url = "http://chat.example/v1/chat";
  request.headers.add("Content-Type", "application/json");
  request.textBody = R"({"content":"你好, Grüße"})";
  runUntilDone(client.send(request));
  EXPECT_EQ(proxy_.lastRequest().body, *request.textBody);
}

TEST_F(ProxyHttpClientTest, WholeBodyOperations) {
  answerAll(proxy_, {200, "ok", "text/plain", {}, {{"X-Two", "a"}, {"X-Two", "b"}}});
  ProxyClientAdapter client;
  ProxyResponse r = runUntilDone(client.post("http://chat.example/v1/chat", {}, json{{"k", "v"}}));
  // The JSON object is written compactly, with no spaces.
  EXPECT_EQ(proxy_.lastRequest().body, R"({"k":"v"})");
  EXPECT_EQ(r.body, "ok");
  EXPECT_EQ(r.headers["x-two"], "a,b");
  // A bare number is not sent as a body at all.
  runUntilDone(client.post("http://chat.example/v1/chat", {}, json(42)));
  EXPECT_EQ(proxy_.lastRequest().body, "");
  runUntilDone(client.put("http://chat.example/v1/chat", {{"X-Test", "1"}}, std::string("text")));
  EXPECT_EQ(proxy_.lastRequest().method, "PUT");
  EXPECT_EQ(proxy_.lastRequest().body, "text");
  EXPECT_EQ(proxy_.lastRequest().headers["x-test"], "1");
  // A byte vector goes out as its raw bytes.
  runUntilDone(client.del("http://chat.example/v1/chat", {}, std::vector<uint8_t>{'a', 'b'}));
  EXPECT_EQ(proxy_.lastRequest().method, "DELETE");
  EXPECT_EQ(proxy_.lastRequest().body, "ab");

  // The bytes 0xFF and 0xFE never occur in UTF-8, so the text cannot be decoded; the adapter then
  // returns a 500 with its own reason instead of throwing.
  answerAll(proxy_, {200, std::string("\xff\xfe bad", 6), "text/plain"});
  ProxyResponse bad = runUntilDone(client.get("http://chat.example/v1/chat"));
  EXPECT_EQ(bad.status, 500);
  EXPECT_EQ(bad.reasonPhrase, "Error processing response");
  EXPECT_TRUE(bad.body.starts_with("Error processing response: ")) << bad.body;
}

TEST_F(ProxyHttpClientTest, FailuresBeforeTheAnswerReachTheCaller) {
  setInt("httpPort", 1);  // nothing listens
  ProxyClientAdapter client;
  EXPECT_THROW(runUntilDone(client.get("http://chat.example/v1/chat")), HttpError);
  ProxyRequest request;
  request.url = "http://chat.example/v1/chat";
  // send fails the same way as get when nothing answers on the port.
  EXPECT_THROW(runUntilDone(client.send(request)), HttpError);
  // After close the adapter refuses further requests, even with a live proxy.
  client.close();
  usePort(proxy_);
  EXPECT_THROW(runUntilDone(client.get("http://chat.example/v1/chat")), HttpError);
}

TEST_F(ProxyHttpClientTest, ProxyAwareAdapterAndPublicAddress) {
  setString("getipurlsimple", "http://echo.example/ip");
  struct Case {
    testing::ConfigHostAnswer answer;
    std::string ip;
  };
  // Only a successful JSON answer whose ip is a string yields an address; plain text, a number, a
  // missing key and an error status all give an empty string.
  const Case cases[] = {
      {{200, R"({"ip":"203.0.113.7"})"}, "203.0.113.7"},
      {{200, "203.0.113.7", "text/plain"}, ""},
      {{200, R"({"ip":7})"}, ""},
      {{200, R"({"addr":"x"})"}, ""},
      {{500, R"({"ip":"203.0.113.7"})"}, ""},
  };
  for (const auto& c : cases) {
    answerAll(proxy_, c.answer);
    EXPECT_EQ(runUntilDone(ProxyService::instance().getProxyIP()), c.ip) << c.answer.body;
  }
  EXPECT_EQ(proxy_.lastRequest().target, "http://echo.example/ip");
  // An unreachable proxy also gives an empty string instead of an exception.
  setInt("httpPort", 1);
  EXPECT_EQ(runUntilDone(ProxyService::instance().getProxyIP()), "");

  // Each fresh adapter reads the settings anew.
  testing::ConfigHostStandin second;
  answerAll(second, {200, "via second"});
  usePort(second);
  StreamingHttpClient client;
  client.setAdapter(std::make_shared<CorvelProxyAwareAdapter>());
  EXPECT_EQ(runUntilDone(client.get("http://chat.example/v1/chat")).body, "via second");
  // The singleton was used above, so it is reset before the next test.
  ProxyService::resetForTesting();
}

}  // namespace
}  // namespace corvelo
