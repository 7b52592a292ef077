#pragma once

#include <string>

#include <nlohmann/json.hpp>

#include "lib/core/http/streaming_http_client.h"
#include "lib/services/ai/chat_stream.h"

namespace corvelo {

// Posts a Workers-AI run request and turns its event stream into the "response" texts.
class NetworkService {
 public:
  NetworkService();

  // Fails with "HTTP error N" for a status other than 200, without reading the body.
  Task<void> postStream(std::string url, std::string apiKey, nlohmann::ordered_json body,
                        ChunkSink sink, CancelToken cancel);

 private:
  static Task<void> read(HttpStream& stream, ChunkSink sink);
  StreamingHttpClient http_;
};

}  // namespace corvelo
