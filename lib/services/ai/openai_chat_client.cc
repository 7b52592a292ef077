#include "lib/services/ai/openai_chat_client.h"

#include "lib/services/ai/ai_errors.h"
#include "lib/services/ai/loop_budget.h"
#include "lib/services/ai/provider_http.h"
#include "lib/services/ai/sse_event_parser.h"

namespace corvelo {
namespace {

void emitDelta(const std::string& data, const ChunkSink& sink) {
  if (data == "[DONE]") return;
  auto event = nlohmann::json::parse(data, nullptr, false);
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
  if (!text.empty()) sink(text);
}

}  // namespace

OpenAIChatClient::OpenAIChatClient(std::string apiKey, std::string baseUrl,
                                   HttpHeaders extraHeaders,
                                   std::shared_ptr<HttpClientAdapter> adapter)
    : apiKey_(std::move(apiKey)),
      baseUrl_(std::move(baseUrl)),
      extraHeaders_(std::move(extraHeaders)),
      usesAdapter_(adapter != nullptr),
      http_(makeProviderHttpClient(std::move(adapter))) {}

void OpenAIChatClient::setEndpoint(std::string baseUrl, std::string apiKey) {
  baseUrl_ = std::move(baseUrl);
  apiKey_ = std::move(apiKey);
}

Task<void> OpenAIChatClient::createStream(nlohmann::ordered_json body, ChunkSink sink,
                                          CancelToken cancel) {
  requireHttpScheme(baseUrl_);
  body["stream"] = true;
  HttpRequest request;
  request.method = "POST";
  std::string base = baseUrl_;
  if (!base.empty() && base.back() == '/') base.pop_back();
  request.url = base + "/chat/completions";
  request.headers.add("Authorization", "Bearer " + apiKey_);
  request.headers.add("Content-Type", "application/json");
  request.headers.add("Accept", "text/event-stream");
  for (const auto& [name, value] : extraHeaders_.entries()) request.headers.add(name, value);
  request.body = body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  std::unique_ptr<HttpStream> stream;
  try {
    stream = co_await http_->stream(std::move(request), cancel);
  } catch (const HttpStatusError& error) {
    throw AIStreamError(statusErrorText("Chat completions", error));
  }
  StreamCancelLink cancelLink(cancel, *stream);
  SseEventParser parser;
  LoopBudget budget;
  while (auto piece = co_await stream->next()) {
    for (const auto& event : parser.feed(*piece)) emitDelta(event.data, sink);
    if (budget.spent()) co_await LoopBudget::yield();
  }
  for (const auto& event : parser.finish()) emitDelta(event.data, sink);
}

}  // namespace corvelo
