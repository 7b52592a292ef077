/*
 * Streams chat completions from OpenAI-compatible endpoints. createStream forces streaming, builds
 * the bearer and extra headers, and hands every server-sent event to emitDelta, which pulls the
 * text out of the first choice's delta.
 */
#include "lib/services/ai/openai_chat_client.h"

#include "lib/core/json_depth.h"
#include "lib/services/ai/ai_errors.h"
#include "lib/services/ai/provider_http.h"
#include "lib/services/ai/sse_event_parser.h"

namespace corvelo {
namespace {

void emitDelta(const std::string& data, const ChunkSink& sink) {
  // The end mark carries no JSON, so it is dropped before parsing.
  if (data == "[DONE]") return;
  auto event = parseBoundedJson(data);
  if (event.is_discarded() || !event.is_object()) return;
  auto choices = event.find("choices");
  if (choices == event.end() || !choices->is_array() || choices->empty()) return;
  const auto& first = (*choices)[0];
  if (!first.is_object()) return;
  auto delta = first.find("delta");
  if (delta == first.end() || !delta->is_object()) return;
  auto content = delta->find("content");
  if (content == delta->end() || !content->is_string()) return;
  const auto& text = content->get_ref<const std::string&>();
  // For example, {"choices":[{"delta":{"content":"Hi"}}]} emits "Hi"; a delta with only a role, or
  // with empty content, emits nothing.
  if (!text.empty()) sink(text);
}

}  // namespace

// usesAdapter_ is declared before http_, so it reads the adapter before http_'s initializer moves
// it away.
OpenAIChatClient::OpenAIChatClient(std::string apiKey, std::string baseUrl,
                                   HttpHeaders extraHeaders,
                                   std::shared_ptr<HttpClientAdapter> adapter)
    : apiKey_(std::move(apiKey)),
      baseUrl_(std::move(baseUrl)),
      extraHeaders_(std::move(extraHeaders)),
      usesAdapter_(adapter != nullptr),
      http_(makeProviderHttpClient(std::move(adapter))) {}

// Only the address and key change; the HTTP client and its adapter stay as they were built.
void OpenAIChatClient::setEndpoint(std::string baseUrl, std::string apiKey) {
  baseUrl_ = std::move(baseUrl);
  apiKey_ = std::move(apiKey);
}

Task<void> OpenAIChatClient::createStream(nlohmann::ordered_json body, ChunkSink sink,
                                          CancelToken cancel) {
  // Overwrites any "stream" value the caller put in the body.
  body["stream"] = true;
  HttpHeaders headers;
  headers.add("Authorization", "Bearer " + apiKey_);
  for (const auto& [name, value] : extraHeaders_.entries()) headers.add(name, value);
  const std::string path = "/chat/completions";
  const std::string provider = "Chat completions";
  auto onEvent = [&sink](const SseEvent& event) { emitDelta(event.data, sink); };
  co_await streamServerSentEvents(*http_, baseUrl_, path, headers, std::move(body), provider,
                                  std::move(cancel), std::move(onEvent));
}

}  // namespace corvelo
