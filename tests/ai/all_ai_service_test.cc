/*
 * Tests AllAIService, which builds a provider client for an AIModel and streams chat answers,
 * against AIProviderStandin. The cases cover the URL helpers, the relay path layout and key header
 * of each provider, and the headers and bodies of direct requests. They also cover the layered
 * prefixes of error texts, relay refusal and a dropped stream, and the set-up rules: rebuild
 * counting, proxy choice and refused values. Each test sets a model with setAIModel, then reads
 * the stream through collect or its own handlers. The last test swaps in the app's real proxy
 * adapter.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "ai_service_fixture.h"
#include "lib/services/ai/ai_errors.h"

namespace corvelo {
namespace {

using nlohmann::json;
using testing::AIServiceTestBase;
using testing::AIStandinScript;
using testing::Collected;

class AllAIServiceTest : public AIServiceTestBase {};

// Makes the provider answer with this status and body instead of a stream.
AIStandinScript failingWith(int status, std::string body) {
  AIStandinScript s;
  s.status = status;
  s.errorBody = std::move(body);
  return s;
}
// The provider sends these exact bytes as its stream, for malformed or error events.
AIStandinScript rawBytes(std::vector<std::string> pieces) {
  AIStandinScript s;
  s.rawPieces = std::move(pieces);
  return s;
}
// Streams texts with a stall point and a drop point; the tests pass -1 to leave one of them out.
AIStandinScript cutShort(std::vector<std::string> texts, int stallAfter, int dropAfter) {
  AIStandinScript s;
  s.texts = std::move(texts);
  s.stallAfter = stallAfter;
  s.dropAfter = dropAfter;
  return s;
}

// Exactly one slash joins the parts: an empty or "/" second part returns the first without its
// trailing slash. Only one slash is trimmed, so "//" keeps one extra.
TEST(AllAIServiceUrls, MadeUrlFromTwoPathAndUrlParts) {
  struct Case {
    std::string first, second, expected;
  } cases[] = {
      {"https://r.test/", "/v1", "https://r.test/v1"},
      {"https://r.test", "v1", "https://r.test/v1"},
      {"https://r.test/", "", "https://r.test"},
      {"https://r.test/", "/", "https://r.test"},
      {"https://r.test//", "/v1", "https://r.test//v1"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(AllAIService::madeUrlFromTwoPath(c.first, c.second), c.expected)
        << c.first << " + " << c.second;
  }
  // User info, port and query are stripped, leaving only the host.
  EXPECT_EQ(AllAIService::hostOf("https://user@api.openai.com:8443/v1?x=1"), "api.openai.com");
  EXPECT_EQ(AllAIService::pathOf("https://api.openai.com:8443/v1?x=1"), "/v1");
  // A URL without a path gives an empty path.
  EXPECT_EQ(AllAIService::pathOf("https://api.cloudflare.com"), "");
}

TEST_F(AllAIServiceTest, EveryProviderTypeThroughTheRelay) {
  struct Case {
    AIModel model;
    std::string provider;
    std::string providerPath;
    std::vector<std::string> chunks;
  } cases[] = {
      {AIModel::builtInModels()[0],
       "workers",
       "/client/v4/accounts/" + accountId + "/ai/run/@cf/meta/llama-3.3-70b-instruct-fp8-fast",
       {"Hello", ", world"}},
      {AIModel::builtInModels()[3],
       "dashscope",
       "/compatible-mode/v1/chat/completions",
       {"Hello", ", world"}},
      {AIModel::builtInModels()[6], "openai", "/chat/completions", {"Hello", ", world"}},
      {AIModel::builtInModels()[7], "openai", "/v1/chat/completions", {"Hello", ", world"}},
      {model("claude", ModelType::claude, "https://api.anthropic.test/v1", "key"),
       "anthropic",
       "/v1/messages",
       {"", "Hello", ", world", ""}},
      {model("gemini", ModelType::gemini, "https://gemini.googleapis.test", "key"),
       "gemini",
       "/v1beta/models/gemini-2.0-flash:streamGenerateContent",
       {"Hello", ", world"}},
  };
  // The relay path is /relay/<host>/<user>/<device>/<token>/<os>/<version> followed by the
  // provider's own path. Claude's stream adds empty chunks at its start and end.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.model.id);
    standin.clearRequests();
    AllAIService service(environment());
    runUntilDone(service.setAIModel(c.model, "Linux", "1.2.3"));
    Collected got = collect(service, "Hi", {{{"role", "user"}, {"content", "before"}}});
    EXPECT_TRUE(got.errors.empty()) << got.errors.front();
    EXPECT_EQ(got.chunks, c.chunks);
    auto requests = standin.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_TRUE(requests[0].viaRelay);
    EXPECT_EQ(requests[0].provider, c.provider);
    EXPECT_EQ(requests[0].providerPath, c.providerPath);
    EXPECT_EQ(requests[0].path, "/relay/" + AllAIService::hostOf(c.model.baseUrl) + "/0/" + device +
                                    "/" + token + "/Linux/1.2.3" + c.providerPath);
    // Anthropic and Gemini take the key in their own headers; the others use authorization.
    std::string keyHeader = c.provider == "anthropic" ? requests[0].headers["x-api-key"]
                            : c.provider == "gemini"  ? requests[0].headers["x-goog-api-key"]
                                                      : requests[0].headers["authorization"];
    // Relay requests send the device id where a key would go, with Bearer only in authorization.
    EXPECT_EQ(keyHeader,
              c.provider == "anthropic" || c.provider == "gemini" ? device : "Bearer " + device);
    EXPECT_EQ(proxiedRequests, 0) << "a relay model never uses the local proxy";
  }
}

TEST_F(AllAIServiceTest, DirectModelsSendTheirKeyAndRequestBodies) {
  const std::string base = standin.baseUrl();
  {
    AllAIService service(environment());
    runUntilDone(service.setAIModel(model("o", ModelType::openrouter, base + "/openai/v1", "sk-o"),
                                    "Linux", "1"));
    Collected got =
        collect(service, "Hi", {{{"role", "system"}, {"content", "s"}}, {{"role", "user"}}});
    EXPECT_EQ(got.text(), "Hello, world");
    auto r = standin.requests().back();
    EXPECT_EQ(r.headers["authorization"], "Bearer sk-o");
    EXPECT_EQ(r.headers["http-referer"], "https://chat.example.test");
    EXPECT_EQ(r.headers["x-title"], "Parlora");
    auto body = json::parse(r.body);
    EXPECT_EQ(body["model"], "o-model");
    // For this openrouter model the system entry is sent as assistant, missing content becomes "",
    // and the prompt is appended as the last user message.
    EXPECT_EQ(body["messages"], json::parse(R"([{"role":"assistant","content":"s"},
      {"role":"user","content":""},{"role":"user","content":"Hi"}])"));
    // With maxTokens at its default, the OpenAI-style body has no max_tokens.
    EXPECT_FALSE(body.contains("max_tokens"));
  }
  {
    AllAIService service(environment());
    runUntilDone(
        service.setAIModel(model("g", ModelType::gemini, base + "/gemini", "g-key"), "Linux", "1"));
    Collected got =
        collect(service, "Hi",
                {{{"role", "system"}, {"content", "s"}}, {{"role", "user"}, {"content", ""}}});
    EXPECT_EQ(got.text(), "Hello, world");
    auto r = standin.requests().back();
    EXPECT_EQ(r.headers["x-goog-api-key"], "g-key");
    auto body = json::parse(r.body);
    // The system entry becomes role "model", and the empty user entry is dropped, leaving system
    // and prompt.
    EXPECT_EQ(body["contents"].size(), 2u) << "an empty content is skipped";
    EXPECT_EQ(body["contents"][0]["role"], "model");
    // Unlike the OpenAI body, Gemini does send the 409600 default.
    EXPECT_EQ(body["generationConfig"]["maxOutputTokens"], 409600);
  }
  {
    AllAIService service(environment());
    AIModel c = model("c", ModelType::claude, base + "/anthropic", "c-key");
    c.maxTokens = 1024;
    runUntilDone(service.setAIModel(c, "Linux", "1"));
    Collected got = collect(service, "Hi", {{{"role", "system"}, {"content", ""}}});
    EXPECT_EQ(got.chunks, (std::vector<std::string>{"", "Hello", ", world", ""}));
    auto r = standin.requests().back();
    // The base ends in /anthropic with no /v1, so the path is just /messages.
    EXPECT_EQ(r.providerPath, "/messages");
    EXPECT_EQ(r.headers["x-api-key"], "c-key");
    EXPECT_EQ(r.headers["anthropic-version"], "2023-06-01");
    auto body = json::parse(r.body);
    EXPECT_EQ(body["max_tokens"], 1024);
    // Claude keeps an empty system entry as an assistant text block, where Gemini dropped its
    // empty entry.
    EXPECT_EQ(body["messages"], json::parse(R"([
      {"role":"assistant","content":[{"type":"text","text":""}]},
      {"role":"user","content":[{"type":"text","text":"Hi"}]}])"));
  }
  {
    AllAIService service(environment());
    AIModel q = model("q", ModelType::qwen, base + "/dashscope", "q-key");
    runUntilDone(service.setAIModel(q, "Linux", "1"));
    // The path is only added for the DashScope root, and this base is not it.
    EXPECT_EQ(service.qwenService()->path(), "") << "only the DashScope root gets the path";
    Collected got =
        collect(service, "Hi", {{{"role", "system"}, {"content", "s"}}, {{"content", "c"}}});
    EXPECT_EQ(got.text(), "Hello, world");
    auto r = standin.requests().back();
    // With no path added, the request goes to the base path itself.
    EXPECT_EQ(r.path, "/dashscope");
    auto body = json::parse(r.body);
    // For Qwen, system stays system and an entry without a role is sent as user.
    EXPECT_EQ(body["messages"][0]["role"], "system");
    EXPECT_EQ(body["messages"][1]["role"], "user");
    EXPECT_EQ(body["stream_options"]["include_usage"], true);
  }
}

TEST_F(AllAIServiceTest, ErrorsCarryEveryLayersPrefix) {
  const std::string base = standin.baseUrl();
  struct Case {
    AIModel model;
    std::string provider;
    AIStandinScript script;
    std::string expected;
  } cases[] = {
      {model("o", ModelType::openai, base + "/openai/v1", "sk"), "openai",
       failingWith(500, "{\"error\":\"boom\"}"),
       "Error in o name chat: Error communicating: Chat completions request failed, code: 500, "
       "body: {\"error\":\"boom\"}"},
      {model("q", ModelType::qwen, base + "/dashscope", "sk"), "dashscope", failingWith(401, "{}"),
       "Error in q name chat: Error communicating with Qwen: Exception: Invalid Qwen API key. "
       "Please check your credentials."},
      {model("q", ModelType::qwen, base + "/dashscope", "sk"), "dashscope", failingWith(500, "{}"),
       "Error in q name chat: Error communicating with Qwen: Exception: Qwen API error: Http "
       "status error [500]"},
      {model("w", ModelType::cloudflare, base + "/workers", "sk"), "workers",
       failingWith(401, "{}"),
       "Error in w name chat: Error communicating with Cloudflare: Error in chat stream: "
       "Exception: HTTP error 401"},
      {model("c", ModelType::claude, base + "/anthropic", "sk"), "anthropic",
       rawBytes({"event: error\ndata: "
                 "{\"type\":\"error\",\"error\":{\"type\":\"overloaded_error\"}}\n\n"}),
       "Error in c name chat: Error communicating with Claude: Exception: Claude API error: "
       "{\"type\":\"overloaded_error\"}"},
      {model("g", ModelType::gemini, base + "/gemini", "gk"), "gemini",
       rawBytes({"data: {\"candidates\":[{\"content\":{\"parts\":[{\"functionCall\":{}}]}}]}"
                 "\r\n\r\n"}),
       "Error in g name chat: Error in Gemini-2.0-flash-thinking chat: Exception: Unsupported "
       "part in the Gemini answer"},
      {model("g", ModelType::gemini, base + "/gemini", "gk"), "gemini",
       failingWith(400, "{\"error\":{\"code\":400}}"),
       "Error in g name chat: Error in Gemini-2.0-flash-thinking chat: Gemini request failed, "
       "code: 400, body: {\"error\":{\"code\":400}}"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expected);
    standin.setScript(c.provider, c.script);
    AllAIService service(environment());
    runUntilDone(service.setAIModel(c.model, "Linux", "1"));
    Collected got = collect(service, "Hi");
    ASSERT_EQ(got.errors.size(), 1u);
    EXPECT_EQ(got.errors[0], c.expected);
    // onDone still fires after an error, so a caller waiting for the end is released.
    EXPECT_TRUE(got.done) << "the error is followed by the end";
  }
}

TEST_F(AllAIServiceTest, RelayRefusalAndDroppedConnection) {
  AllAIService service(environment());
  runUntilDone(service.setAIModel(AIModel::builtInModels()[7], "Linux", "1"));
  // Changing the token the relay expects makes it refuse with a 403, which isRelayRefusal must
  // recognize.
  standin.setRelayToken("another");
  Collected refused = collect(service, "Hi");
  ASSERT_EQ(refused.errors.size(), 1u);
  EXPECT_TRUE(isRelayRefusal(refused.errors[0])) << refused.errors[0];
  EXPECT_NE(refused.errors[0].find("code: 403"), std::string::npos);

  standin.setRelayToken(token);
  standin.setScript("openai", cutShort({"a", "b", "c"}, -1, 2));
  Collected dropped = collect(service, "Hi");
  // With this script the connection drops after "a", and the loss arrives as an error rather than
  // a normal end.
  EXPECT_EQ(dropped.chunks, (std::vector<std::string>{"a"}));
  ASSERT_EQ(dropped.errors.size(), 1u);
  // rfind with position 0 tests whether the error starts with the prefix.
  EXPECT_EQ(dropped.errors[0].rfind("Error in ChatGPT-4 chat: Error communicating: ", 0), 0u);
}

// The service reads token and user through the environment on each request, so changing the fields
// alone changes the next path.
TEST_F(AllAIServiceTest, RelayAddressIsFormedForEachRequest) {
  AllAIService service(environment());
  runUntilDone(service.setAIModel(AIModel::builtInModels()[3], "Linux", "1"));
  EXPECT_EQ(collect(service, "Hi").text(), "Hello, world");
  // Past midnight, and signed in: a new token and user, with no new set-up.
  token = "token-of-the-next-day";
  user = "user-7";
  standin.setRelayToken(token);
  Collected next = collect(service, "Hi");
  EXPECT_TRUE(next.errors.empty()) << next.errors.front();
  EXPECT_NE(standin.requests().back().path.find("/user-7/" + device + "/token-of-the-next-day/"),
            std::string::npos);
}

TEST_F(AllAIServiceTest, SetUpRulesProxyChoiceAndRefusals) {
  AllAIService service(environment());
  Collected notSet = collect(service, "Hi");
  // Without setAIModel the stream ends with the kNotSet error alone.
  EXPECT_EQ(notSet.errors, (std::vector<std::string>{AllAIService::kNotSet}));

  AIModel direct = model("o", ModelType::openai, standin.baseUrl() + "/openai/v1", "sk");
  runUntilDone(service.setAIModel(direct, "Linux", "1"));
  runUntilDone(service.setAIModel(direct, "Linux", "1"));
  // Setting an equal model twice builds once; changing only temperature builds again.
  EXPECT_EQ(service.buildCount(), 1);
  AIModel warmer = direct;
  warmer.temperature = 0.9;
  runUntilDone(service.setAIModel(warmer, "Linux", "1"));
  EXPECT_EQ(service.buildCount(), 2);
  EXPECT_FALSE(service.usesLocalProxy());

  // The proxy choice is made at set-up, so the flag only counts after the next setAIModel; the
  // changed key forces that rebuild.
  proxyRunning = true;
  AIModel other = direct;
  other.apiKey = "sk-2";
  runUntilDone(service.setAIModel(other, "Linux", "1"));
  EXPECT_TRUE(service.usesLocalProxy());
  EXPECT_EQ(collect(service, "Hi").text(), "Hello, world");
  EXPECT_EQ(proxiedRequests, 1);
  runUntilDone(service.setAIModel(
      model("q", ModelType::qwen, standin.baseUrl() + "/dashscope", "k"), "Linux", "1"));
  EXPECT_FALSE(service.usesLocalProxy()) << "DashScope never uses the local proxy";

  // A base URL without a scheme is refused before anything is sent.
  standin.clearRequests();
  runUntilDone(
      service.setAIModel(model("n", ModelType::openai, "127.0.0.1/openai/v1", "sk"), "Linux", "1"));
  Collected noScheme = collect(service, "Hi");
  ASSERT_EQ(noScheme.errors.size(), 1u);
  EXPECT_NE(noScheme.errors[0].find("must start with https://"), std::string::npos);
  // The missing scheme is caught before any request reaches the provider.
  EXPECT_TRUE(standin.requests().empty());

  // An account id of only spaces counts as empty.
  accountId = "   ";
  // Returns the set-up error as text via errorText, or "no error" if setAIModel succeeds.
  auto failing = [](AllAIService& s, AIModel m) -> Task<std::string> {
    try {
      co_await s.setAIModel(m, "Linux", "1");
    } catch (const std::exception& e) {
      co_return errorText(e);
    }
    co_return "no error";
  };
  // Built-in index 0 is the Workers model, which needs the account id.
  EXPECT_EQ(runUntilDone(failing(service, AIModel::builtInModels()[0])),
            "Exception: Account ID cannot be empty");
  accountId = "abc";
  // A key of only a space is refused for a Cloudflare model.
  EXPECT_EQ(
      runUntilDone(failing(service, model("w", ModelType::cloudflare, "https://x.test", " "))),
      "Exception: API Key cannot be empty");
}

TEST_F(AllAIServiceTest, StopMidStreamDeliversNothingMore) {
  // The provider stalls after "a", so the cancel lands while the stream is still open.
  standin.setScript("openai", cutShort({"a", "b", "c"}, 2, -1));
  AllAIService service(environment());
  runUntilDone(service.setAIModel(AIModel::builtInModels()[7], "Linux", "1"));
  auto out = std::make_shared<Collected>();
  ChatStreamHandlers handlers;
  handlers.onChunk = [out](const std::string& c) { out->chunks.push_back(c); };
  handlers.onError = [out](const std::string& e) { out->errors.push_back(e); };
  handlers.onDone = [out] { out->done = true; };
  auto subscription = service.chatStream("Hi", {}, handlers);
  runLoopUntil([&] { return !out->chunks.empty(); });
  subscription.cancel();
  // Releasing the stall after cancelling lets the provider send the rest; runPending then drains
  // the queue so any late delivery would be seen.
  standin.releaseStalls();
  runPending();
  EXPECT_EQ(out->chunks, (std::vector<std::string>{"a"}));
  EXPECT_TRUE(out->errors.empty());
  EXPECT_FALSE(out->done);
  EXPECT_FALSE(subscription.active());
}

}  // namespace
}  // namespace corvelo

namespace corvelo {
namespace {

// The production adapter: requests of a direct model go to the local HTTP proxy that the
// settings name, here a second stand-in that answers as the provider would.
TEST_F(AllAIServiceTest, DirectModelGoesThroughTheLocalProxyNamedByTheSettings) {
  testing::AIProviderStandin proxy;
  // The port is the text after the last colon in the proxy's base URL.
  const std::string proxyPort = proxy.baseUrl().substr(proxy.baseUrl().rfind(':') + 1);
  // These settings tell the production adapter where the local HTTP proxy listens.
  setString("listenHost", "127.0.0.1");
  setInt("httpPort", std::stoi(proxyPort));
  AIServiceEnvironment env = environment();
  // Swaps the counting adapter for the app's own factory, so the real proxy path is used.
  env.makeProxyAdapter = AIServiceEnvironment::app().makeProxyAdapter;
  proxyRunning = true;
  AllAIService service(env);
  runUntilDone(service.setAIModel(
      model("o", ModelType::openai, standin.baseUrl() + "/openai/v1", "sk-p"), "Linux", "1"));
  Collected got = collect(service, "Hi");
  EXPECT_TRUE(got.errors.empty()) << got.errors.front();
  EXPECT_EQ(got.text(), "Hello, world");
  EXPECT_TRUE(standin.requests().empty()) << "nothing went to the provider directly";
  ASSERT_EQ(proxy.requests().size(), 1u);
  EXPECT_TRUE(proxy.requests()[0].viaProxy);
  // The proxy receives the provider path /v1/chat/completions, derived from the model's /openai/v1
  // base.
  EXPECT_EQ(proxy.requests()[0].providerPath, "/v1/chat/completions");
  EXPECT_EQ(proxy.requests()[0].headers["authorization"], "Bearer sk-p");
}

}  // namespace
}  // namespace corvelo
