#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "lib/core/http/http_client_adapter.h"
#include "lib/models/ai_model.h"
#include "lib/services/ai/anthropic_chat_client.h"
#include "lib/services/ai/chat_stream.h"
#include "lib/services/ai/gemini_chat_client.h"
#include "lib/services/ai/openai_chat_client.h"
#include "lib/services/ai/qwen_service.h"
#include "lib/services/ai/text_chat_model.h"

namespace corvelo {

// What the provider dispatch takes from the rest of the app.
struct AIServiceEnvironment {
  std::function<Task<std::string>()> userId;
  std::function<Task<std::string>()> deviceId;
  std::function<Task<std::string>()> token;      // the relay token of the day
  std::function<Task<std::string>()> relayBase;  // one relay base address
  std::function<Task<std::string>()> cloudflareAccountId;
  std::function<bool()> localProxyRunning;
  std::function<std::shared_ptr<HttpClientAdapter>()> makeProxyAdapter;
  // The "HTTP-Referer" of OpenAI-compatible requests.
  std::string chatSiteUrl;

  // AuthService, CommonUtil, the settings, ProxyService and the deployment's values.
  static AIServiceEnvironment app();
};

// Turns a model into configured provider clients and streams answers. Each service owns its
// clients, the Gemini one included, so conversations never redirect each other's prompts.
class AllAIService {
 public:
  explicit AllAIService(AIServiceEnvironment environment = AIServiceEnvironment::app());

  // Builds the clients when model differs from the current one, or when the last build for it
  // failed. Raises what building fails with.
  Task<void> setAIModel(AIModel model, std::string platform, std::string version);

  // The answer in chunks; one error event on failure, then the end. In relay mode the relay
  // address, with the token of the day, is formed for this request.
  ChatStreamSubscription chatStream(std::string prompt, ChatHistory history,
                                    ChatStreamHandlers handlers);

  static std::string madeUrlFromTwoPath(std::string first, std::string second);
  // The host of a URL: no scheme, user part, port or path.
  static std::string hostOf(const std::string& url);
  // The path of a URL ("" when it has none).
  static std::string pathOf(const std::string& url);

  // Relay address of model at this moment.
  Task<std::string> relayUrl(AIModel model);

  const std::optional<AIModel>& currentModel() const { return currentModel_; }
  // How many times clients were built; for tests of the rebuild rule.
  int buildCount() const { return buildCount_; }
  // Whether the current model's client sends through the local proxy.
  bool usesLocalProxy() const { return usesLocalProxy_; }
  // The endpoint the current client was built with (a relay address is renewed per request).
  const std::string& endpoint() const { return endpoint_; }
  const std::shared_ptr<QwenService>& qwenService() const { return qwenService_; }
  const std::shared_ptr<TextChatModel>& cloudflareChat() const { return cloudflareChat_; }

  static constexpr const char* kOpenAiPrefix = "Error communicating: ";
  static constexpr const char* kClaudePrefix = "Error communicating with Claude: ";
  static constexpr const char* kGeminiPrefix = "Error in Gemini-2.0-flash-thinking chat: ";
  static constexpr const char* kQwenPrefix = "Error communicating with Qwen: ";
  static constexpr const char* kCloudflarePrefix = "Error communicating with Cloudflare: ";
  static constexpr const char* kNotSet = "AI Model not set. Please call setAIModel first.";

 private:
  struct Clients {
    std::shared_ptr<OpenAIChatClient> openai;
    std::shared_ptr<AnthropicChatClient> claude;
    std::shared_ptr<TextChatModel> cloudflare;
    std::shared_ptr<QwenService> qwen;
    std::shared_ptr<GeminiChatClient> gemini;
  };

  Task<void> initAIModel(AIModel model, std::string platform, std::string version);
  static Task<std::string> formRelayUrl(std::shared_ptr<const AIServiceEnvironment> environment,
                                        AIModel model, std::string platform, std::string version,
                                        std::vector<std::string>* secrets);
  static Task<void> produce(std::shared_ptr<const AIServiceEnvironment> environment, AIModel model,
                            std::string platform, std::string version, Clients clients,
                            std::string prompt, std::shared_ptr<const ChatHistory> history,
                            ChunkSink sink, CancelToken cancel);
  static Task<void> providerStream(std::shared_ptr<const AIServiceEnvironment> environment,
                                   AIModel model, std::string platform, std::string version,
                                   Clients clients, std::string prompt,
                                   std::shared_ptr<const ChatHistory> history, ChunkSink sink,
                                   CancelToken cancel);

  std::shared_ptr<const AIServiceEnvironment> environment_;
  std::optional<AIModel> currentModel_;
  bool built_ = false;
  int buildCount_ = 0;
  bool usesLocalProxy_ = false;
  std::string endpoint_;
  std::string platform_;
  std::string version_;
  std::shared_ptr<OpenAIChatClient> client_;
  std::shared_ptr<AnthropicChatClient> claudeClient_;
  std::shared_ptr<TextChatModel> cloudflareChat_;
  std::shared_ptr<QwenService> qwenService_;
  std::shared_ptr<GeminiChatClient> geminiClient_;
};

}  // namespace corvelo
