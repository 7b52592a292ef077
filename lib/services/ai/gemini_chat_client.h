#pragma once

#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "lib/core/http/http_client_adapter.h"
#include "lib/core/http/streaming_http_client.h"
#include "lib/services/ai/chat_stream.h"

namespace corvelo {

// Streamed Gemini generation with the client's default model, the key in "x-goog-api-key"
// (not in the URL, where logs and proxies would see it).
class GeminiChatClient {
 public:
  static constexpr const char* kDefaultModel = "gemini-2.0-flash";
  static constexpr const char* kDefaultVersion = "v1beta";

  void setUp(std::string apiKey, std::string baseUrl);
  bool isSetUp() const { return setUp_; }
  const std::string& baseUrl() const { return baseUrl_; }
  // The path put after the base URL. A base URL that ends in an API version ("/v1",
  // "/v1beta") is taken with that version; any other gets "/v1beta".
  static std::string requestPath(const std::string& baseUrl);

  // Contents and generation configuration as given. Each streamed answer's first candidate
  // gives the text of its content's last part; a last part that is not text fails the stream.
  Task<void> streamGenerateContent(nlohmann::ordered_json body, ChunkSink sink, CancelToken cancel);

 private:
  std::string apiKey_;
  std::string baseUrl_;
  bool setUp_ = false;
  StreamingHttpClient http_;
};

}  // namespace corvelo
