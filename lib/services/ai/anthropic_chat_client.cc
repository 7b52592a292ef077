#include "lib/services/ai/anthropic_chat_client.h"

#include "lib/services/ai/ai_errors.h"
#include "lib/services/ai/loop_budget.h"
#include "lib/services/ai/provider_http.h"
#include "lib/services/ai/sse_event_parser.h"

namespace corvelo {
namespace {

void handleEvent(const SseEvent& event, const ChunkSink& sink) {
  auto data = nlohmann::json::parse(event.data, nullptr, false);
  std::string type = event.event;
  if (!data.is_discarded() && data.is_object()) {
    auto t = data.find("type");
    if (t != data.end() && t->is_string()) type = t->get<std::string>();
  }
  if (type == "error") {
    std::string detail = event.data;
    if (!data.is_discarded() && data.is_object() && data.contains("error")) {
      detail = data["error"].dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    }
    throw AIException("Claude API error: " + detail);
  }
  if (type == "content_block_delta" && data.is_object()) {
    const auto& delta = data.value("delta", nlohmann::json::object());
    if (delta.is_object() && delta.value("type", "") == "text_delta") {
      auto text = delta.find("text");
      sink(text != delta.end() && text->is_string() ? text->get<std::string>() : "");
      return;
    }
  }
  sink("");
}

}  // namespace

AnthropicChatClient::AnthropicChatClient(std::string apiKey, std::string baseUrl,
                                         std::shared_ptr<HttpClientAdapter> adapter)
    : apiKey_(std::move(apiKey)),
      baseUrl_(std::move(baseUrl)),
      usesAdapter_(adapter != nullptr),
      http_(makeProviderHttpClient(std::move(adapter))) {}

void AnthropicChatClient::setEndpoint(std::string baseUrl, std::string apiKey) {
  baseUrl_ = std::move(baseUrl);
  apiKey_ = std::move(apiKey);
}

Task<void> AnthropicChatClient::createStream(nlohmann::ordered_json body, ChunkSink sink,
                                             CancelToken cancel) {
  requireHttpScheme(baseUrl_);
  body["stream"] = true;
  HttpRequest request;
  request.method = "POST";
  std::string base = baseUrl_;
  if (!base.empty() && base.back() == '/') base.pop_back();
  request.url = base + "/messages";
  request.headers.add("x-api-key", apiKey_);
  request.headers.add("anthropic-version", kApiVersion);
  request.headers.add("Content-Type", "application/json");
  request.headers.add("Accept", "text/event-stream");
  request.body = body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  std::unique_ptr<HttpStream> stream;
  try {
    stream = co_await http_->stream(std::move(request), cancel);
  } catch (const HttpStatusError& error) {
    throw AIStreamError(statusErrorText("Messages", error));
  }
  StreamCancelLink cancelLink(cancel, *stream);
  SseEventParser parser;
  LoopBudget budget;
  while (auto piece = co_await stream->next()) {
    for (const auto& event : parser.feed(*piece)) handleEvent(event, sink);
    if (budget.spent()) co_await LoopBudget::yield();
  }
  for (const auto& event : parser.finish()) handleEvent(event, sink);
}

}  // namespace corvelo
