#pragma once

#include <string>

#include <nlohmann/json.hpp>

#include "lib/core/http/streaming_http_client.h"
#include "lib/services/ai/chat_stream.h"

namespace corvelo {

// The DashScope chat-completions client in its OpenAI-compatible mode, parsing the event
// stream itself.
class QwenService {
 public:
  static constexpr const char* kCompatiblePath = "/compatible-mode/v1/chat/completions";

  QwenService(std::string key, std::string baseUrl, std::string path, std::string modelId);

  // For the relay, whose address carries the token of the day.
  void setEndpoint(std::string baseUrl, std::string key);
  const std::string& baseUrl() const { return baseUrl_; }
  const std::string& path() const { return path_; }

  static nlohmann::ordered_json buildMessages(const std::string& prompt,
                                              const ChatHistory& history);

  // One POST; the answer's delta contents in order. Failures raise an AIException with the
  // messages of handleError.
  Task<void> chatStream(std::string prompt, ChatHistory history, ChunkSink sink,
                        CancelToken cancel);

 private:
  Task<void> run(std::string prompt, ChatHistory history, ChunkSink sink, CancelToken cancel);
  [[noreturn]] static void handleError(std::exception_ptr error);

  StreamingHttpClient http_;
  std::string baseUrl_;
  std::string path_;
  std::string modelId_;
};

}  // namespace corvelo
