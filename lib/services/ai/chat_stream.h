#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "lib/core/async/cancel_token.h"
#include "lib/core/async/task.h"

namespace corvelo {

// One earlier message sent with a prompt: "role" and "content" (either may be absent).
using ChatHistoryItem = std::map<std::string, std::string>;
using ChatHistory = std::vector<ChatHistoryItem>;

// Receives the chunks of an answer as they arrive.
using ChunkSink = std::function<void(const std::string& chunk)>;

struct ChatStreamHandlers {
  std::function<void(const std::string& chunk)> onChunk;
  std::function<void(const std::string& errorText)> onError;
  std::function<void()> onDone;
};

// Runs an answer and hands it out chunk by chunk; failures end it with one error event, then
// its end. Cancelling stops the transfer, and no handler runs after that.
class ChatStreamSubscription {
 public:
  // The producer streams into the sink and throws on failure; the stream's error text is
  // errorText of what it threw.
  using Producer = std::function<Task<void>(ChunkSink sink, CancelToken cancel)>;

  ChatStreamSubscription() = default;
  static ChatStreamSubscription listen(Producer producer, ChatStreamHandlers handlers);

  void cancel();
  // True until the end was handed out or cancel was called.
  bool active() const;

 private:
  struct State;
  static Task<void> run(Producer producer, ChatStreamHandlers handlers,
                        std::shared_ptr<State> state);
  std::shared_ptr<State> state_;
};

}  // namespace corvelo
