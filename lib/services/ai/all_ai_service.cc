/*
 * Builds provider chat clients from an AIModel and streams answers through them. setAIModel has to
 * run first: initAIModel stores the model, platform and version, resolves the endpoint and key,
 * and creates the client for the model's type. For relay models the endpoint is a relay URL and
 * the key is the device id. For other models they are the model's own base URL and key. chatStream
 * copies the current model and client pointers into a ChatStreamSubscription. Its producer calls
 * providerStream, which forms the relay URL again for each request, builds the body on a worker
 * and drives the matching client. A failure is prefixed per provider after the secrets are
 * redacted, and produce then wraps it again with the product name.
 */
#include "lib/services/ai/all_ai_service.h"

#include "lib/core/async/offload.h"
#include "lib/core/deployment.h"
#include "lib/services/ai/ai_errors.h"
#include "lib/services/ai/proxy_client_http_adapter.h"
#include "lib/services/auth_service.h"
#include "lib/services/proxy_service.h"
#include "lib/utils/app_setting.h"
#include "lib/utils/common_util.h"

namespace corvelo {
namespace {

// Scheme, user part and host with port: everything before the path.
size_t authorityEnd(const std::string& url, size_t& hostStart) {
  size_t scheme = url.find("://");
  hostStart = scheme == std::string::npos ? 0 : scheme + 3;
  size_t end = url.find_first_of("/?#", hostStart);
  return end == std::string::npos ? url.size() : end;
}

// A missing role, or any role other than "user", is sent as "assistant".
std::string roleForChat(const ChatHistoryItem& item) {
  auto role = item.find("role");
  return role != item.end() && role->second == "user" ? "user" : "assistant";
}

std::string contentOf(const ChatHistoryItem& item) {
  auto content = item.find("content");
  // A missing content is sent as an empty string.
  return content == item.end() ? "" : content->second;
}

// History keeps its order and the new prompt is always the last user message, so two history items
// give three messages.
nlohmann::ordered_json openAiBody(const AIModel& model, const std::string& prompt,
                                  const ChatHistory& history) {
  nlohmann::ordered_json messages = nlohmann::ordered_json::array();
  for (const auto& item : history) {
    messages.push_back({{"role", roleForChat(item)}, {"content", contentOf(item)}});
  }
  messages.push_back({{"role", "user"}, {"content", prompt}});
  nlohmann::ordered_json body;
  body["model"] = model.modelId;
  body["messages"] = std::move(messages);
  body["temperature"] = model.temperature;
  return body;
}

// Messages are ordered as in openAiBody, but each content is an array holding one text block, and
// max_tokens is sent as well.
nlohmann::ordered_json claudeBody(const AIModel& model, const std::string& prompt,
                                  const ChatHistory& history) {
  auto textBlock = [](const std::string& text) {
    return nlohmann::ordered_json::array({{{"type", "text"}, {"text", text}}});
  };
  nlohmann::ordered_json messages = nlohmann::ordered_json::array();
  for (const auto& item : history) {
    messages.push_back({{"role", roleForChat(item)}, {"content", textBlock(contentOf(item))}});
  }
  messages.push_back({{"role", "user"}, {"content", textBlock(prompt)}});
  nlohmann::ordered_json body;
  body["model"] = model.modelId;
  body["max_tokens"] = model.maxTokens;
  body["temperature"] = model.temperature;
  body["messages"] = std::move(messages);
  return body;
}

nlohmann::ordered_json geminiBody(const AIModel& model, const std::string& prompt,
                                  const ChatHistory& history) {
  auto content = [](const std::string& role, const std::string& text) {
    return nlohmann::ordered_json{{"role", role},
                                  {"parts", nlohmann::ordered_json::array({{{"text", text}}})}};
  };
  nlohmann::ordered_json contents = nlohmann::ordered_json::array();
  for (const auto& item : history) {
    auto role = item.find("role");
    auto text = item.find("content");
    // Unlike the other bodies, entries missing a role or content, or with an empty one, are
    // dropped rather than sent.
    if (role == item.end() || role->second.empty() || text == item.end() || text->second.empty())
      continue;
    // Every role other than "user" becomes "model".
    contents.push_back(content(role->second == "user" ? "user" : "model", text->second));
  }
  contents.push_back(content("user", prompt));
  nlohmann::ordered_json body;
  body["contents"] = std::move(contents);
  body["generationConfig"] = {{"temperature", model.temperature},
                              {"maxOutputTokens", model.maxTokens}};
  return body;
}

// A request's body made on a worker: a history of huge answers is copied into it there, never
// on the main loop.
using BodyMaker = nlohmann::ordered_json (*)(const AIModel&, const std::string&,
                                             const ChatHistory&);
Task<nlohmann::ordered_json> bodyOnWorker(BodyMaker make, const AIModel& model,
                                          const std::string& prompt,
                                          std::shared_ptr<const ChatHistory> history) {
  // The lambda copies model and prompt because the caller's references need not outlive the
  // suspension; the history is shared, not copied, until make reads it on the worker.
  Task<nlohmann::ordered_json> made = offload([make, model, prompt, history = std::move(history)] {
    return make(model, prompt, *history);
  });
  co_return co_await made;
}

std::string redactSecrets(std::string text, const std::vector<std::string>& secrets) {
  for (const auto& secret : secrets) {
    // Short values would blank out ordinary words; keys, tokens and device ids are long.
    if (secret.size() < 6) continue;
    for (size_t at = text.find(secret); at != std::string::npos; at = text.find(secret, at + 3)) {
      text.replace(at, secret.size(), "***");
    }
  }
  return text;
}

}  // namespace

// Each lambda reads its source when it is called, so the next build or request sees the current
// user, token, proxy state and setting. Only chatSiteUrl is fixed when the environment is made.
AIServiceEnvironment AIServiceEnvironment::app() {
  AIServiceEnvironment environment;
  environment.userId = [] { return AuthService::instance().getUserId(); };
  environment.deviceId = [] { return AuthService::instance().getDeviceId(); };
  environment.token = [] { return AuthService::instance().generateToken(); };
  environment.relayBase = [] { return CommonUtil::getProxyUrl(); };
  environment.cloudflareAccountId = [] {
    return AppSetting::getUserStringConfig("cloudflarePathID",
                                           deploymentString("aiCloudflareAccountId"));
  };
  environment.localProxyRunning = [] { return ProxyService::instance().isRunning(); };
  environment.makeProxyAdapter = []() -> std::shared_ptr<HttpClientAdapter> {
    return std::make_shared<ProxyClientHttpAdapter>();
  };
  environment.chatSiteUrl = deploymentString("aiChatSiteUrl");
  return environment;
}

// The environment is held as a shared const pointer so that stream producers can keep it after
// this call returns.
AllAIService::AllAIService(AIServiceEnvironment environment)
    : environment_(std::make_shared<const AIServiceEnvironment>(std::move(environment))) {}

// Joins the parts with one slash when each side has at most one slash at the seam. For example,
// ("a/", "/v1") gives "a/v1". An empty or "/" second part gives the first part alone.
std::string AllAIService::madeUrlFromTwoPath(std::string first, std::string second) {
  if (!first.empty() && first.back() == '/') first.pop_back();
  if (!second.empty() && second.front() == '/') second.erase(0, 1);
  if (second.empty()) return first;
  return first + "/" + second;
}

std::string AllAIService::hostOf(const std::string& url) {
  size_t start = 0;
  size_t end = authorityEnd(url, start);
  std::string authority = url.substr(start, end - start);
  size_t at = authority.rfind('@');
  if (at != std::string::npos) authority.erase(0, at + 1);
  if (!authority.empty() && authority.front() == '[') {
    size_t close = authority.find(']');
    return close == std::string::npos ? authority : authority.substr(0, close + 1);
  }
  size_t colon = authority.find(':');
  if (colon != std::string::npos) authority.erase(colon);
  return authority;
}

std::string AllAIService::pathOf(const std::string& url) {
  size_t start = 0;
  size_t end = authorityEnd(url, start);
  if (end >= url.size() || url[end] != '/') return "";
  size_t stop = url.find_first_of("?#", end);
  return url.substr(end, stop == std::string::npos ? std::string::npos : stop - end);
}

Task<std::string> AllAIService::formRelayUrl(
    std::shared_ptr<const AIServiceEnvironment> environment, AIModel model, std::string platform,
    std::string version, std::vector<std::string>* secrets) {
  std::string base = co_await environment->relayBase();
  std::string userId = co_await environment->userId();
  std::string deviceId = co_await environment->deviceId();
  std::string token = co_await environment->token();
  // The device id is pushed first because providerStream reads it back as the relay key with
  // secrets.front().
  if (secrets) {
    secrets->push_back(deviceId);
    secrets->push_back(token);
  }
  std::string joined = base + "/" + hostOf(model.baseUrl) + "/" + userId + "/" + deviceId + "/" +
                       token + "/" + platform + "/" + version;
  co_return madeUrlFromTwoPath(joined, pathOf(model.baseUrl));
}

Task<std::string> AllAIService::relayUrl(AIModel model) {
  // The URL uses the platform and version of the last set-up, which are empty before any set-up.
  return formRelayUrl(environment_, std::move(model), platform_, version_, nullptr);
}

// Skips the build only when the same model, platform and version were built successfully. Any
// change, or an earlier failed build, runs initAIModel again.
Task<void> AllAIService::setAIModel(AIModel model, std::string platform, std::string version) {
  if (built_ && currentModel_ && *currentModel_ == model && platform == platform_ &&
      version == version_) {
    co_return;
  }
  co_await initAIModel(std::move(model), std::move(platform), std::move(version));
}

Task<void> AllAIService::initAIModel(AIModel model, std::string platform, std::string version) {
  // These are stored before any await, so a build that fails still leaves this model as current
  // and built_ false.
  currentModel_ = model;
  platform_ = platform;
  version_ = version;
  // A failed build is tried again by the next set-up with the same model.
  built_ = false;
  const AIServiceEnvironment& env = *environment_;
  std::string deviceId = co_await env.deviceId();
  // The values are dropped here, but awaiting them makes a failure to get them fail the build
  // before any client is made.
  co_await env.userId();
  co_await env.relayBase();

  // Relay models never use the local proxy. Direct models are proxied only when localProxyRunning
  // is set and reports true, and an adapter is made only when makeProxyAdapter is set too.
  const bool relay = model.apiKey == AIModel::kRelayKey;
  std::string endpoint;
  std::string key;
  bool proxied = false;
  if (relay) {
    endpoint = co_await formRelayUrl(environment_, model, platform, version, nullptr);
    key = deviceId;
  } else {
    endpoint = model.baseUrl;
    key = model.apiKey;
    proxied = env.localProxyRunning && env.localProxyRunning();
  }
  auto proxyAdapter = [&]() -> std::shared_ptr<HttpClientAdapter> {
    return proxied && env.makeProxyAdapter ? env.makeProxyAdapter() : nullptr;
  };

  // Only the Claude and OpenAI-compatible clients take an adapter, so usesLocalProxy_ is false for
  // the other types.
  bool usesProxy = false;
  switch (model.type) {
    case ModelType::claude:
      claudeClient_ = std::make_shared<AnthropicChatClient>(key, endpoint, proxyAdapter());
      usesProxy = claudeClient_->usesAdapter();
      break;
    case ModelType::qwen: {
      // Only a model at the DashScope root gets QwenService::kCompatiblePath; any other base URL
      // gets an empty path.
      std::string path =
          model.baseUrl == AIModel::dashScopeRoot() ? QwenService::kCompatiblePath : "";
      qwenService_ = std::make_shared<QwenService>(key, endpoint, path, model.modelId);
      break;
    }
    case ModelType::gemini:
      // The Gemini client is made once and only set up again, while the other clients are replaced
      // on each build.
      if (!geminiClient_) geminiClient_ = std::make_shared<GeminiChatClient>();
      geminiClient_->setUp(key, endpoint);
      break;
    case ModelType::cloudflare: {
      // The account id is awaited only for Cloudflare models, so other types never need it.
      std::string accountId = co_await env.cloudflareAccountId();
      cloudflareChat_ = std::make_shared<TextChatModel>(accountId, key, endpoint, model.maxTokens,
                                                        model.modelId, model.temperature);
      break;
    }
    case ModelType::openai:
    case ModelType::deepseek:
    case ModelType::openrouter: {
      HttpHeaders extra{{"HTTP-Referer", env.chatSiteUrl}, {"X-Title", "Parlora"}};
      client_ = std::make_shared<OpenAIChatClient>(key, endpoint, extra, proxyAdapter());
      usesProxy = client_->usesAdapter();
      break;
    }
  }
  // No await follows the switch, so these are reached only by a build whose every await succeeded.
  usesLocalProxy_ = usesProxy;
  endpoint_ = endpoint;
  built_ = true;
  ++buildCount_;
}

ChatStreamSubscription AllAIService::chatStream(std::string prompt, ChatHistory history,
                                                ChatStreamHandlers handlers) {
  // Without a model the stream fails through the handlers with kNotSet instead of throwing here.
  if (!currentModel_) {
    return ChatStreamSubscription::listen(
        [](ChunkSink, CancelToken) -> Task<void> { throw AIStreamError(kNotSet); },
        std::move(handlers));
  }
  // A later setAIModel swaps in new client pointers without touching the ones copied here, except
  // Gemini's single client, which is set up again in place.
  Clients clients{client_, claudeClient_, cloudflareChat_, qwenService_, geminiClient_};
  return ChatStreamSubscription::listen(
      [environment = environment_, model = *currentModel_, platform = platform_, version = version_,
       clients, prompt = std::move(prompt),
       history = std::make_shared<const ChatHistory>(std::move(history))](ChunkSink sink,
                                                                          CancelToken cancel) {
        return produce(environment, model, platform, version, clients, prompt, history,
                       std::move(sink), std::move(cancel));
      },
      std::move(handlers));
}

// The error text providerStream raised, already prefixed and redacted, is wrapped once more. For
// example, a Claude failure reads "Error in <productName> chat: Error communicating with Claude:
// ...".
Task<void> AllAIService::produce(std::shared_ptr<const AIServiceEnvironment> environment,
                                 AIModel model, std::string platform, std::string version,
                                 Clients clients, std::string prompt,
                                 std::shared_ptr<const ChatHistory> history, ChunkSink sink,
                                 CancelToken cancel) {
  std::exception_ptr failure;
  try {
    co_await providerStream(environment, model, platform, version, std::move(clients),
                            std::move(prompt), std::move(history), std::move(sink), cancel);
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    throw AIStreamError("Error in " + model.productName + " chat: " + errorText(failure));
  }
}

Task<void> AllAIService::providerStream(std::shared_ptr<const AIServiceEnvironment> environment,
                                        AIModel model, std::string platform, std::string version,
                                        Clients clients, std::string prompt,
                                        std::shared_ptr<const ChatHistory> history, ChunkSink sink,
                                        CancelToken cancel) {
  const bool relay = model.apiKey == AIModel::kRelayKey;
  // OpenAI, DeepSeek and OpenRouter share kOpenAiPrefix through the default case.
  const char* prefix = kOpenAiPrefix;
  switch (model.type) {
    case ModelType::claude:
      prefix = kClaudePrefix;
      break;
    case ModelType::qwen:
      prefix = kQwenPrefix;
      break;
    case ModelType::gemini:
      prefix = kGeminiPrefix;
      break;
    case ModelType::cloudflare:
      prefix = kCloudflarePrefix;
      break;
    default:
      break;
  }
  std::exception_ptr failure;
  // Values that must never show in an error text (a URL in a transport error carries them).
  std::vector<std::string> secrets;
  // A direct model's key is hidden here; for relay models formRelayUrl adds the device id and
  // token.
  if (!relay) secrets.push_back(model.apiKey);
  try {
    std::string endpoint;
    std::string key;
    if (relay) {
      // Formed now, so the token of the day and the signed-in user are those of this request.
      endpoint = co_await formRelayUrl(environment, model, platform, version, &secrets);
      // The relay key is the device id, which formRelayUrl pushed first into the list, because a
      // relay model's key is never added at 478.
      key = secrets.front();
    }
    switch (model.type) {
      case ModelType::claude:
        if (!clients.claude) throw AIException("The Claude client was not set up");
        // In relay mode each client is pointed at this request's URL and key before streaming.
        if (relay) clients.claude->setEndpoint(endpoint, key);
        {
          // The body is made on a worker, and its result is awaited as the argument of the stream
          // call.
          Task<nlohmann::ordered_json> body = bodyOnWorker(claudeBody, model, prompt, history);
          co_await clients.claude->createStream(co_await body, sink, cancel);
        }
        break;
      case ModelType::qwen:
        if (!clients.qwen) throw AIException("The Qwen client was not set up");
        if (relay) clients.qwen->setEndpoint(endpoint, key);
        // Qwen builds its own request from the prompt and the history.
        co_await clients.qwen->chatStream(prompt, *history, sink, cancel);
        break;
      case ModelType::gemini:
        if (!clients.gemini) throw AIException("The Gemini client was not set up");
        if (relay) clients.gemini->setUp(key, endpoint);
        {
          Task<nlohmann::ordered_json> body = bodyOnWorker(geminiBody, model, prompt, history);
          co_await clients.gemini->streamGenerateContent(co_await body, sink, cancel);
        }
        break;
      case ModelType::cloudflare:
        if (!clients.cloudflare) throw AIException("The Cloudflare client was not set up");
        if (relay) clients.cloudflare->setEndpoint(endpoint, key);
        // The Cloudflare model takes the history through loadMessages and the prompt separately.
        clients.cloudflare->loadMessages(*history);
        co_await clients.cloudflare->chatStream(prompt, sink, cancel);
        break;
      default:
        if (!clients.openai) throw AIException("The chat client was not set up");
        if (relay) clients.openai->setEndpoint(endpoint, key);
        {
          Task<nlohmann::ordered_json> body = bodyOnWorker(openAiBody, model, prompt, history);
          co_await clients.openai->createStream(co_await body, sink, cancel);
        }
        break;
    }
  } catch (...) {
    failure = std::current_exception();
  }
  // Redaction runs on the full error text before the prefix is added, so a key or token inside a
  // failing URL appears as "***".
  if (failure) throw AIStreamError(prefix + redactSecrets(errorText(failure), secrets));
}

}  // namespace corvelo
