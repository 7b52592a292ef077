/*
 * The callbacks built here read the fixture's member fields each time they run. A test can
 * therefore change user, token, device delay or the proxy flag between requests, and the service
 * sees the new values without being set up again. collect runs one chatStream on the event loop
 * until it ends and returns everything it delivered. Requests through the proxy adapter are
 * counted into proxiedRequests.
 */
#pragma once
// The provider dispatch's view of the app, faked: identity and relay values the test sets,
// a proxy flag, a counting adapter for the local proxy, and the provider stand-in.

#include <memory>
#include <string>
#include <vector>

#include "ai_test_base.h"
#include "fixtures/ai_provider_standin.h"
#include "lib/core/async/timer.h"
#include "lib/services/ai/all_ai_service.h"

namespace corvelo::testing {

// Takes a pointer so the value is read when the task runs, not when the environment is built.
inline Task<std::string> valueOf(const std::string* value) {
  co_return *value;
}
// The value after a wait on the test's clock, for set-ups that take a while.
inline Task<std::string> delayedValueOf(const std::string* value, const Duration* delay) {
  // With the default zero delay no sleep is awaited, so the clock is never touched.
  if (delay->count() > 0) co_await sleep(*delay);
  co_return *value;
}

// Sends through the plain adapter and counts what passed.
class CountingAdapter : public HttpClientAdapter {
 public:
  explicit CountingAdapter(int* count) : count_(count) {}
  // Counts before delegating, so a request that then fails is still counted.
  Task<std::unique_ptr<HttpStream>> fetch(HttpRequest request, CancelToken cancel) override {
    ++*count_;
    return inner_.fetch(std::move(request), std::move(cancel));
  }

 private:
  int* count_;
  DefaultHttpClientAdapter inner_;
};

struct Collected {
  std::vector<std::string> chunks;
  std::vector<std::string> errors;
  bool done = false;
  std::string text() const {
    std::string all;
    for (const auto& c : chunks) all += c;
    return all;
  }
};

class AIServiceTestBase : public AITestBase {
 protected:
  AIServiceTestBase() {
    relay = standin.relayBase();
    // The relay only accepts this token; setting another one makes it refuse with a 403.
    standin.setRelayToken(token);
    // These test hosts map to provider names, so relay requests naming them reach the right
    // scripted provider.
    standin.mapRelayHost("api.anthropic.test", "anthropic");
    standin.mapRelayHost("gemini.googleapis.test", "gemini");
  }

  AIServiceEnvironment environment() {
    AIServiceEnvironment env;
    env.userId = [this] { return valueOf(&user); };
    env.deviceId = [this] { return delayedValueOf(&device, &deviceIdDelay); };
    env.token = [this] { return valueOf(&token); };
    env.relayBase = [this] { return valueOf(&relay); };
    env.cloudflareAccountId = [this] { return valueOf(&accountId); };
    env.localProxyRunning = [this] { return proxyRunning; };
    // Each call makes a new adapter, and every adapter shares the one counter.
    env.makeProxyAdapter = [this]() -> std::shared_ptr<HttpClientAdapter> {
      return std::make_shared<CountingAdapter>(&proxiedRequests);
    };
    env.chatSiteUrl = "https://chat.example.test";
    return env;
  }

  static AIModel model(std::string id, ModelType type, std::string baseUrl, std::string apiKey) {
    AIModel m;
    m.id = id;
    m.productName = id + " name";
    m.modelId = id + "-model";
    m.baseUrl = std::move(baseUrl);
    m.apiKey = std::move(apiKey);
    m.type = type;
    return m;
  }

  Collected collect(AllAIService& service, const std::string& prompt,
                    const ChatHistory& history = {}) {
    // The handlers hold their own reference to the results, so a late callback never writes into
    // freed memory.
    auto out = std::make_shared<Collected>();
    ChatStreamHandlers handlers;
    handlers.onChunk = [out](const std::string& c) { out->chunks.push_back(c); };
    handlers.onError = [out](const std::string& e) { out->errors.push_back(e); };
    handlers.onDone = [out] { out->done = true; };
    auto subscription = service.chatStream(prompt, history, std::move(handlers));
    // Returns only after onDone, so errors reported before the end are included.
    runLoopUntil([&] { return out->done; });
    return *out;
  }

  AIProviderStandin standin;
  // "0" shows up in relay paths as the user segment.
  std::string user = "0";
  std::string device = "device-1234";
  std::string token = "token-of-the-day";
  std::string relay;
  std::string accountId = "0123456789abcdef0123456789abcdef";
  bool proxyRunning = false;
  Duration deviceIdDelay{0};
  int proxiedRequests = 0;
};

}  // namespace corvelo::testing
