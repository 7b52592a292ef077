#include "lib/services/ai/gemini_chat_client.h"

#include "lib/services/ai/ai_errors.h"
#include "lib/services/ai/loop_budget.h"
#include "lib/services/ai/provider_http.h"
#include "lib/services/ai/sse_event_parser.h"

namespace corvelo {
namespace {

void handleAnswer(const std::string& data, const ChunkSink& sink) {
  auto answer = nlohmann::json::parse(data, nullptr, false);
  if (answer.is_discarded() || !answer.is_object()) return;
  auto candidates = answer.find("candidates");
  if (candidates == answer.end() || !candidates->is_array() || candidates->empty()) return;
  const auto& candidate = (*candidates)[0];
  if (!candidate.is_object()) return;
  auto content = candidate.find("content");
  if (content == candidate.end() || !content->is_object()) return;
  auto parts = content->find("parts");
  if (parts == content->end() || !parts->is_array() || parts->empty()) return;
  const auto& last = parts->back();
  if (!last.is_object()) throw AIException("Unsupported part in the Gemini answer");
  auto text = last.find("text");
  if (text == last.end()) {
    if (!last.empty()) throw AIException("Unsupported part in the Gemini answer");
    sink("");
    return;
  }
  sink(text->is_string() ? text->get<std::string>() : "");
}

}  // namespace

void GeminiChatClient::setUp(std::string apiKey, std::string baseUrl) {
  apiKey_ = std::move(apiKey);
  baseUrl_ = std::move(baseUrl);
  setUp_ = true;
}

Task<void> GeminiChatClient::streamGenerateContent(nlohmann::ordered_json body, ChunkSink sink,
                                                   CancelToken cancel) {
  if (!setUp_) throw AIException("Gemini client is not set up");
  requireHttpScheme(baseUrl_);
  HttpRequest request;
  request.method = "POST";
  std::string base = baseUrl_;
  if (!base.empty() && base.back() == '/') base.pop_back();
  request.url = base + "/v1beta/models/" + kDefaultModel + ":streamGenerateContent?alt=sse";
  request.headers.add("x-goog-api-key", apiKey_);
  request.headers.add("Content-Type", "application/json");
  request.headers.add("Accept", "text/event-stream");
  request.body = body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  std::unique_ptr<HttpStream> stream;
  try {
    stream = co_await http_.stream(std::move(request), cancel);
  } catch (const HttpStatusError& error) {
    throw AIStreamError(statusErrorText("Gemini", error));
  }
  StreamCancelLink cancelLink(cancel, *stream);
  SseEventParser parser;
  LoopBudget budget;
  while (auto piece = co_await stream->next()) {
    for (const auto& event : parser.feed(*piece)) handleAnswer(event.data, sink);
    if (budget.spent()) co_await LoopBudget::yield();
  }
  for (const auto& event : parser.finish()) handleAnswer(event.data, sink);
}

}  // namespace corvelo
