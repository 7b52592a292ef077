#pragma once

#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "lib/core/http/http_client_adapter.h"
#include "lib/core/http/streaming_http_client.h"
#include "lib/services/ai/chat_stream.h"

namespace corvelo {

// Streamed Gemini generation with the default model of gemini_request_path.h, the key in
// "x-goog-api-key" (not in the URL, where logs and proxies would see it).
class GeminiChatClient {
 public:
  void setUp(std::string apiKey, std::string baseUrl);
  bool isSetUp() const { return setUp_; }
  const std::string& baseUrl() const { return baseUrl_; }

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
