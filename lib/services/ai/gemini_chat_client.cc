#include "lib/services/ai/gemini_chat_client.h"

#include <cctype>

#include "lib/services/ai/ai_errors.h"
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

// "v" and digits, optionally a stage and its number: v1, v2, v1beta, v1alpha2.
bool isApiVersion(const std::string& segment) {
  size_t i = 1;
  if (segment.size() < 2 || segment[0] != 'v') return false;
  while (i < segment.size() && std::isdigit(static_cast<unsigned char>(segment[i]))) ++i;
  if (i == 1) return false;
  while (i < segment.size() && std::islower(static_cast<unsigned char>(segment[i]))) ++i;
  while (i < segment.size() && std::isdigit(static_cast<unsigned char>(segment[i]))) ++i;
  return i == segment.size();
}

}  // namespace

std::string GeminiChatClient::requestPath(const std::string& baseUrl) {
  std::string base = baseUrl;
  while (!base.empty() && base.back() == '/') base.pop_back();
  const size_t scheme = base.find("://");
  const size_t pathStart = base.find('/', scheme == std::string::npos ? 0 : scheme + 3);
  std::string last;
  if (pathStart != std::string::npos) last = base.substr(base.rfind('/') + 1);
  const std::string method = std::string("/models/") + kDefaultModel + ":streamGenerateContent?alt=sse";
  return isApiVersion(last) ? method : "/" + std::string(kDefaultVersion) + method;
}

void GeminiChatClient::setUp(std::string apiKey, std::string baseUrl) {
  apiKey_ = std::move(apiKey);
  baseUrl_ = std::move(baseUrl);
  setUp_ = true;
}

Task<void> GeminiChatClient::streamGenerateContent(nlohmann::ordered_json body, ChunkSink sink,
                                                   CancelToken cancel) {
  if (!setUp_) throw AIException("Gemini client is not set up");
  HttpHeaders headers;
  headers.add("x-goog-api-key", apiKey_);
  const std::string path = requestPath(baseUrl_);
  const std::string provider = "Gemini";
  auto onEvent = [&sink](const SseEvent& event) { handleAnswer(event.data, sink); };
  co_await streamServerSentEvents(http_, baseUrl_, path, headers, body, provider,
                                  std::move(cancel), std::move(onEvent));
}

}  // namespace corvelo
