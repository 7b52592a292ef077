/*
 * Streams Gemini generation and turns each server-sent answer into one chunk. setUp must run
 * before streamGenerateContent, which posts through streamServerSentEvents and hands every event's
 * data to handleAnswer.
 */
#include "lib/services/ai/gemini_chat_client.h"

#include "lib/core/json_depth.h"
#include "lib/services/ai/ai_errors.h"
#include "lib/services/ai/gemini_request_path.h"
#include "lib/services/ai/provider_http.h"
#include "lib/services/ai/sse_event_parser.h"

namespace corvelo {
namespace {

void handleAnswer(const std::string& data, const ChunkSink& sink) {
  auto answer = parseBoundedJson(data);
  // Answers that cannot be read, are not objects, or lack candidates, content or parts emit
  // nothing rather than failing.
  if (answer.is_discarded() || !answer.is_object()) return;
  auto candidates = answer.find("candidates");
  if (candidates == answer.end() || !candidates->is_array() || candidates->empty()) return;
  const auto& candidate = (*candidates)[0];
  if (!candidate.is_object()) return;
  auto content = candidate.find("content");
  if (content == candidate.end() || !content->is_object()) return;
  auto parts = content->find("parts");
  if (parts == content->end() || !parts->is_array() || parts->empty()) return;
  // Only the last part counts: parts [{"text":"a"},{"text":"b"}] emit "b".
  const auto& last = parts->back();
  if (!last.is_object()) throw AIException("Unsupported part in the Gemini answer");
  auto text = last.find("text");
  if (text == last.end()) {
    // An empty object part emits ""; a part with other keys and no text throws, and the exception
    // leaves onEvent and fails the stream.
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
  // The check runs when a stream starts, not at construction, so a client may exist before its key
  // is known.
  if (!setUp_) throw AIException("Gemini client is not set up");
  HttpHeaders headers;
  headers.add("x-goog-api-key", apiKey_);
  const std::string path = gemini::requestPath(baseUrl_);
  const std::string provider = "Gemini";
  auto onEvent = [&sink](const SseEvent& event) { handleAnswer(event.data, sink); };
  co_await streamServerSentEvents(http_, baseUrl_, path, headers, std::move(body), provider,
                                  std::move(cancel), std::move(onEvent));
}

}  // namespace corvelo
