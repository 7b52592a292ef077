/*
 * Streams Claude Messages answers as server-sent events. createStream sets "stream" to true, adds
 * the key and API-version headers and hands each event to handleEvent. handleEvent throws on an
 * error event and otherwise calls the sink once, with the text delta or an empty chunk.
 * setEndpoint lets relay requests point the client at a new address and key after it is built.
 */
#include "lib/services/ai/anthropic_chat_client.h"

#include "lib/core/json_depth.h"
#include "lib/services/ai/ai_errors.h"
#include "lib/services/ai/provider_http.h"
#include "lib/services/ai/sse_event_parser.h"

namespace corvelo {
namespace {

void handleEvent(const SseEvent& event, const ChunkSink& sink) {
  auto data = parseBoundedJson(event.data);
  // The JSON's own "type" field overrides the SSE event name, so an error body that arrives under
  // another event name still raises.
  std::string type = event.event;
  if (!data.is_discarded() && data.is_object()) {
    auto t = data.find("type");
    if (t != data.end() && t->is_string()) type = t->get<std::string>();
  }
  if (type == "error") {
    std::string detail = event.data;
    if (!data.is_discarded() && data.is_object() && data.contains("error")) {
      // The error object is dumped with invalid UTF-8 replaced, so building the message cannot
      // itself throw a JSON error.
      detail = data["error"].dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    }
    throw AIException("Claude API error: " + detail);
  }
  if (type == "content_block_delta" && data.is_object()) {
    const auto& delta = data.value("delta", nlohmann::json::object());
    if (delta.is_object() && delta.value("type", "") == "text_delta") {
      auto text = delta.find("text");
      // A text delta without a string "text" still yields an empty chunk.
      sink(text != delta.end() && text->is_string() ? text->get<std::string>() : "");
      return;
    }
  }
  // Every event other than an error reaches the sink exactly once, here with an empty chunk.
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
  body["stream"] = true;
  HttpHeaders headers;
  headers.add("x-api-key", apiKey_);
  headers.add("anthropic-version", kApiVersion);
  const std::string path = "/messages";
  const std::string provider = "Messages";
  auto onEvent = [&sink](const SseEvent& event) { handleEvent(event, sink); };
  co_await streamServerSentEvents(*http_, baseUrl_, path, headers, std::move(body), provider,
                                  std::move(cancel), std::move(onEvent));
}

}  // namespace corvelo
