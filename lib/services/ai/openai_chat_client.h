#pragma once

#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "lib/core/http/http_client_adapter.h"
#include "lib/core/http/streaming_http_client.h"
#include "lib/services/ai/chat_stream.h"

namespace corvelo {

// Streamed chat completions of OpenAI-compatible providers: posts to the base URL followed by
// "/chat/completions" with the key as a bearer token.
class OpenAIChatClient {
 public:
  OpenAIChatClient(std::string apiKey, std::string baseUrl, HttpHeaders extraHeaders,
                   std::shared_ptr<HttpClientAdapter> adapter = nullptr);

  void setEndpoint(std::string baseUrl, std::string apiKey);
  const std::string& baseUrl() const { return baseUrl_; }
  bool usesAdapter() const { return usesAdapter_; }

  // Messages and model settings as given; adds "stream" true. Emits the first choice's delta
  // content when present and not empty; unreadable events are skipped.
  Task<void> createStream(nlohmann::ordered_json body, ChunkSink sink, CancelToken cancel);

 private:
  std::string apiKey_;
  std::string baseUrl_;
  HttpHeaders extraHeaders_;
  bool usesAdapter_;
  std::unique_ptr<StreamingHttpClient> http_;
};

}  // namespace corvelo
