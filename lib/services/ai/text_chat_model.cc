/*
 * Holds one conversation with a Workers-AI text model. The constructor rejects a blank account or
 * key and builds the run URL from the endpoint and the account id; loadMessages replaces the
 * message list. chatStream sends the whole list plus the new prompt through NetworkService and,
 * once the stream completes, stores the answer as an assistant message. Any failure leaves
 * chatStream as an AIStreamError.
 */
#include "lib/services/ai/text_chat_model.h"

#include "lib/services/ai/ai_errors.h"
#include "lib/services/ai/sse_line_buffer.h"

namespace corvelo {

TextChatModel::TextChatModel(std::string accountId, std::string apiKey, std::string baseUrl,
                             int64_t maxTokens, std::string model, double temperature)
    : accountId_(std::move(accountId)),
      apiKey_(std::move(apiKey)),
      model_(std::move(model)),
      maxTokens_(maxTokens),
      temperature_(temperature) {
  // Blank means empty after trimming, so "  " is refused just like "", and the account is checked
  // before the key.
  if (trimAscii(accountId_).empty()) throw AIException("Account ID cannot be empty");
  if (trimAscii(apiKey_).empty()) throw AIException("API Key cannot be empty");
  setEndpoint(baseUrl, apiKey_);
}

void TextChatModel::setEndpoint(const std::string& endpoint, std::string apiKey) {
  // An endpoint E and an account A give E/client/v4/accounts/A/ai/run; run adds "/" and the model
  // name per request.
  baseUrl_ = endpoint + "/client/v4/accounts/" + accountId_ + "/ai/run";
  apiKey_ = std::move(apiKey);
}

void TextChatModel::loadMessages(const ChatHistory& list) {
  nlohmann::json maps = nlohmann::json::array();
  for (const auto& item : list) {
    nlohmann::json map = nlohmann::json::object();
    // Each history map's keys become members of a JSON object, which the other overload reads
    // through ChatMessage::fromJson.
    for (const auto& [key, value] : item) map[key] = value;
    maps.push_back(std::move(map));
  }
  loadMessages(maps);
}

void TextChatModel::loadMessages(const nlohmann::json& list) {
  std::vector<ChatMessage> loaded;
  for (const auto& item : list) loaded.push_back(ChatMessage::fromJson(item));
  // The new list is built aside and moved in only after every item has parsed.
  messages_ = std::move(loaded);
}

Task<void> TextChatModel::chatStream(std::string prompt, ChunkSink sink, CancelToken cancel) {
  std::exception_ptr failure;
  try {
    co_await run(std::move(prompt), std::move(sink), cancel);
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) throw AIStreamError("Error in chat stream: " + errorText(failure));
}

Task<void> TextChatModel::run(std::string prompt, ChunkSink sink, CancelToken cancel) {
  messages_.emplace_back(Role::user, prompt);
  nlohmann::ordered_json body;
  body["messages"] = nlohmann::ordered_json::array();
  for (const auto& message : messages_) body["messages"].push_back(message.toJson());
  body["max_tokens"] = maxTokens_;
  body["temperature"] = temperature_;
  body["stream"] = true;
  std::string answer;
  // collect passes each piece to the caller and also gathers the whole answer. The assistant
  // message is appended only when postStream returns without throwing.
  ChunkSink collect = [&answer, &sink](const std::string& text) {
    answer += text;
    sink(text);
  };
  co_await network_.postStream(baseUrl_ + "/" + model_, apiKey_, std::move(body),
                               std::move(collect), cancel);
  messages_.emplace_back(Role::assistant, std::move(answer));
}

}  // namespace corvelo
