#pragma once

#include <string>
#include <vector>

#include "lib/services/ai/chat_message.h"
#include "lib/services/ai/chat_stream.h"
#include "lib/services/ai/network_service.h"

namespace corvelo {

// A Workers-AI text-generation conversation: the message list sent with each prompt and the
// run URL of one model.
class TextChatModel {
 public:
  // Fails with "Account ID cannot be empty", then "API Key cannot be empty".
  TextChatModel(std::string accountId, std::string apiKey, std::string baseUrl, int64_t maxTokens,
                std::string model, double temperature);

  // For the relay, whose address carries the token of the day.
  void setEndpoint(const std::string& endpoint, std::string apiKey);

  const std::string& baseUrl() const { return baseUrl_; }
  const std::string& apiKey() const { return apiKey_; }
  const std::vector<ChatMessage>& messages() const { return messages_; }

  // Replaces the message list; a failure leaves it as it was.
  void loadMessages(const ChatHistory& list);
  void loadMessages(const nlohmann::json& list);

  // Fails with "Error in chat stream: " followed by the failure's text.
  Task<void> chatStream(std::string prompt, ChunkSink sink, CancelToken cancel);

 private:
  Task<void> run(std::string prompt, ChunkSink sink, CancelToken cancel);

  std::string accountId_;
  std::string apiKey_;
  std::string baseUrl_;
  std::string model_;
  int64_t maxTokens_;
  double temperature_;
  std::vector<ChatMessage> messages_;
  NetworkService network_;
};

}  // namespace corvelo
