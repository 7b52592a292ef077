/*
 * Tests the hand-written streaming clients for DashScope (qwen models) and Workers AI (cloudflare
 * models), plus relay addressing and keeping secrets out of errors and logs. Each test builds an
 * AllAIService from the fixture's environment, selects a model through setAIModel under
 * runUntilDone, then sends "Hi" with collect, which gathers chunks and errors. The fixture's
 * standin plays the provider from a script and records each request, so tests check both what the
 * client parsed and what it sent.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "ai_service_fixture.h"
#include "lib/services/ai/ai_errors.h"
#include "lib/services/ai/chat_message.h"
#include "lib/services/ai/text_chat_model.h"

namespace corvelo {
namespace {

using nlohmann::json;
using testing::AIServiceTestBase;
using testing::AIStandinScript;
using testing::Collected;

class OwnClientsTest : public AIServiceTestBase {
 protected:
  // Scripts the standin to send these raw pieces for the provider, points a model at the standin's
  // root for that provider, and returns what one "Hi" produced; "workers" selects
  // ModelType::cloudflare and any other name selects qwen.
  Collected streamRaw(const std::string& provider, std::vector<std::string> pieces) {
    AIStandinScript script;
    script.rawPieces = std::move(pieces);
    script.pieceGapMs = 40;
    standin.setScript(provider, script);
    AllAIService service(environment());
    ModelType type = provider == "workers" ? ModelType::cloudflare : ModelType::qwen;
    runUntilDone(service.setAIModel(model("m", type, standin.baseUrl() + "/" + provider, "k"),
                                    "Linux", "1"));
    return collect(service, "Hi");
  }
  // Builds one SSE line with no terminator, e.g. delta("a") gives data:
  // {"choices":[{"delta":{"content":"a"}}]}; callers add the line ends.
  static std::string delta(const std::string& content) {
    return "data: " + json{{"choices", {{{"delta", {{"content", content}}}}}}}.dump();
  }
};

// DashScope must join a line split over three pieces and accept a CRLF end; event and id lines,
// content-less deltas, empty choices and unparsable JSON produce no chunk and no error.
TEST_F(OwnClientsTest, DashScopeLinesAcrossPieces) {
  const std::string euro = "\xE2\x82\xAC";
  const std::string line = delta("5 " + euro);
  Collected got = streamRaw(
      "dashscope",
      {line.substr(0, 10), line.substr(10, line.size() - 10 - 2),  // cut inside the euro sign
       line.substr(line.size() - 2) + "\r\n\r\n",
       "data:" + delta("no blank").substr(6) + "\n",  // "data:" without the blank: ignored
       "event: x\nid: 3\n\n" + delta("") + "\n",      // an empty content counts
       "data: {\"choices\":[{\"delta\":{}}]}\n",      // no content: nothing
       "data: {\"choices\":[]}\n",                    // usage: nothing
       "data: {broken\n" + delta("after") + "\n"});
  EXPECT_TRUE(got.errors.empty()) << got.errors.front();
  // Exactly three chunks: the first line, the empty content, and the line after the broken one.
  EXPECT_EQ(got.chunks, (std::vector<std::string>{"5 " + euro, "", "after"}));
}

TEST_F(OwnClientsTest, DashScopeDoneStopsThePieceButNotTheBody) {
  // "b" lands between "a" and "c", so the end mark does not end the body; "unfinished" has no line
  // end and never arrives.
  Collected got = streamRaw("dashscope", {delta("a") + "\ndata: [DONE]\n" + delta("b") + "\n",
                                          delta("c") + "\n" + delta("unfinished")});
  // The line after the end mark waits for the next piece and is read then; a last line
  // without "\n" is dropped.
  EXPECT_EQ(got.chunks, (std::vector<std::string>{"a", "b", "c"}));
}

// Workers AI skips empty responses, lines without "data: " and objects without "response"; it
// reassembles "b" cut at byte 12.
TEST_F(OwnClientsTest, WorkersAiEventsAndTheEnd) {
  auto response = [](const json& value) { return "data: " + json{{"response", value}}.dump(); };
  Collected got =
      streamRaw("workers", {response("a") + "\n" + response("") + "\n{}\n" +
                                "data: {\"other\":1}\n" + response("b").substr(0, 12),
                            response("b").substr(12) + "\ndata: [DONE]\n" + response("late") + "\n",
                            response("never read") + "\n"});
  EXPECT_TRUE(got.errors.empty()) << got.errors.front();
  // "late" follows the end mark inside the same piece and is still delivered, but the piece after
  // that one is never read.
  EXPECT_EQ(got.chunks, (std::vector<std::string>{"a", "b", "late"}));

  // Unlike DashScope, a final line without "\n" is still delivered.
  Collected last = streamRaw("workers", {response("x") + "\n" + response("no newline")});
  EXPECT_EQ(last.chunks, (std::vector<std::string>{"x", "no newline"}));
}

TEST_F(OwnClientsTest, WorkersAiConversationAndRequest) {
  // A blank account id counts as empty and is rejected with that exact message.
  EXPECT_THROW(TextChatModel(" ", "", "https://x", 1, "m", 0.5), AIException);
  try {
    TextChatModel(" ", "", "https://x", 1, "m", 0.5);
  } catch (const AIException& e) {
    EXPECT_STREQ(e.what(), "Account ID cannot be empty");
  }
  TextChatModel chat("acc", "key", "https://x.test/", 100, "@cf/m", 0.5);
  // The run path is appended without trimming, so a trailing slash in the base URL yields "//".
  EXPECT_EQ(chat.baseUrl(), "https://x.test//client/v4/accounts/acc/ai/run");

  // "system" is read as assistant, while an unknown role such as "tool" or "bot" throws.
  EXPECT_EQ(ChatMessage::fromJson(json{{"role", "system"}, {"content", "s"}}).role(),
            Role::assistant);
  EXPECT_THROW(ChatMessage::fromJson(json{{"role", "tool"}, {"content", "s"}}), AIException);
  chat.loadMessages(ChatHistory{{{"role", "user"}, {"content", "a"}}});
  EXPECT_THROW(chat.loadMessages(ChatHistory{{{"role", "bot"}, {"content", "b"}}}), AIException);
  EXPECT_EQ(chat.messages().size(), 1u) << "a failed load leaves the list";
  EXPECT_EQ(roleText(Role::user), "Role.user");

  AllAIService service(environment());
  runUntilDone(service.setAIModel(
      model("w", ModelType::cloudflare, standin.baseUrl() + "/workers", "wk"), "Linux", "1"));
  // The history's system message is sent as an assistant message ahead of the new user message.
  collect(service, "Hi", {{{"role", "system"}, {"content", "s"}}});
  auto r = standin.requests().back();
  EXPECT_EQ(r.providerPath, "/client/v4/accounts/" + accountId + "/ai/run/w-model");
  EXPECT_EQ(r.headers["authorization"], "Bearer wk");
  EXPECT_EQ(r.headers["content-type"], "application/json; charset=utf-8");
  auto body = json::parse(r.body);
  EXPECT_EQ(body["messages"], json::parse(R"([{"role":"assistant","content":"s"},
                                              {"role":"user","content":"Hi"}])"));
  EXPECT_EQ(body["max_tokens"], 409600);
  EXPECT_EQ(body["stream"], true);
  // After the reply, the kept history holds the loaded message, the user prompt and the
  // assistant's answer.
  const auto& kept = service.cloudflareChat()->messages();
  ASSERT_EQ(kept.size(), 3u);
  EXPECT_EQ(kept[2].content(), "Hello, world");
}

TEST_F(OwnClientsTest, SecretsNeverShowInErrorTexts) {
  // With no host in the relay address, the error names the full URL, which would contain the token
  // and device id if they were not removed.
  relay = "https://";  // a relay address without a host: the transport names the whole URL
  AllAIService service(environment());
  runUntilDone(service.setAIModel(AIModel::builtInModels()[7], "Linux", "1"));
  Collected got = collect(service, "Hi");
  ASSERT_EQ(got.errors.size(), 1u);
  EXPECT_EQ(got.errors[0].find(token), std::string::npos) << got.errors[0];
  EXPECT_EQ(got.errors[0].find(device), std::string::npos) << got.errors[0];
}

}  // namespace
}  // namespace corvelo

namespace corvelo {
namespace {

// Bad events and broken bodies are reported on standard output; none of those lines, nor
// anything on standard error, may carry a key, a token or a device id.
TEST_F(OwnClientsTest, NoSecretInAnyLogLine) {
  // A recognisable literal key, so its absence from the captured output can be searched for.
  const std::string userKey = "sk-user-secret-123456";
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  // Both providers run once through the relay (built-in models 0 and 3) and once directly with
  // userKey; each run must end in exactly one error.
  for (const std::string provider : {"workers", "dashscope"}) {
    AIStandinScript script;
    script.rawPieces = {"data: {broken\n", "data: {\"response\": 5}\n"};
    script.texts = {"a", "b"};
    script.dropAfter = 1;
    standin.setScript(provider, script);
    for (bool relayed : {true, false}) {
      AllAIService service(environment());
      ModelType type = provider == "workers" ? ModelType::cloudflare : ModelType::qwen;
      AIModel m = relayed ? AIModel::builtInModels()[provider == "workers" ? 0 : 3]
                          : model("m", type, standin.baseUrl() + "/" + provider, userKey);
      runUntilDone(service.setAIModel(m, "Linux", "1"));
      Collected got = collect(service, "Hi");
      EXPECT_EQ(got.errors.size(), 1u);
    }
  }
  std::string out = ::testing::internal::GetCapturedStdout();
  std::string err = ::testing::internal::GetCapturedStderr();
  // Both messages must actually appear, so the search below covers real log lines rather than
  // empty output.
  EXPECT_NE(out.find("Error parsing JSON: "), std::string::npos) << out;
  EXPECT_NE(out.find("Stream processing error: "), std::string::npos) << out;
  for (const std::string& secret : {userKey, token, device}) {
    EXPECT_EQ(out.find(secret), std::string::npos) << out;
    EXPECT_EQ(err.find(secret), std::string::npos) << err;
  }
}

// The relay root joins relay, provider host, device id, token, platform and version; the device id
// then serves as the Workers AI key, and the OpenAI relay URL adds "/v1".
TEST_F(OwnClientsTest, RelayedWorkersAiModelUsesTheRelayRootAndTheDeviceId) {
  AllAIService service(environment());
  AIModel llama = AIModel::builtInModels()[0];
  runUntilDone(service.setAIModel(llama, "Linux", "2.0"));
  const std::string expected =
      relay + "/api.cloudflare.com/0/" + device + "/" + token + "/Linux/2.0";
  EXPECT_EQ(service.endpoint(), expected) << "no trailing path";
  EXPECT_EQ(service.cloudflareChat()->apiKey(), device);
  EXPECT_EQ(service.cloudflareChat()->baseUrl(),
            expected + "/client/v4/accounts/" + accountId + "/ai/run");
  EXPECT_EQ(runUntilDone(service.relayUrl(AIModel::builtInModels()[7])),
            relay + "/api.openai.com/0/" + device + "/" + token + "/Linux/2.0/v1");
}

}  // namespace
}  // namespace corvelo
