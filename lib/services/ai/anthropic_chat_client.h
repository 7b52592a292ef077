#pragma once

#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "lib/core/http/http_client_adapter.h"
#include "lib/core/http/streaming_http_client.h"
#include "lib/services/ai/chat_stream.h"

namespace corvelo {

// Streamed Anthropic Messages: posts to the base URL followed by "/messages" with the key in
// "x-api-key". Every event gives one chunk: a text delta's text, "" for any other event.
class AnthropicChatClient {
 public:
  static constexpr const char* kApiVersion = "2023-06-01";

  AnthropicChatClient(std::string apiKey, std::string baseUrl,
                      std::shared_ptr<HttpClientAdapter> adapter = nullptr);

  void setEndpoint(std::string baseUrl, std::string apiKey);
  const std::string& baseUrl() const { return baseUrl_; }
  bool usesAdapter() const { return usesAdapter_; }

  // An "error" event raises "Claude API error: " followed by the event's error.
  Task<void> createStream(nlohmann::ordered_json body, ChunkSink sink, CancelToken cancel);

 private:
  std::string apiKey_;
  std::string baseUrl_;
  bool usesAdapter_;
  std::unique_ptr<StreamingHttpClient> http_;
};

}  // namespace corvelo
