/*
 * Runs a producer coroutine in the background and relays its chunks, then any failure, then its
 * end to the handlers. The subscription and the coroutine share one State, through which cancel()
 * silences the handlers and cancels the producer's token.
 */
#include "lib/services/ai/chat_stream.h"

#include "lib/services/ai/ai_errors.h"

namespace corvelo {

struct ChatStreamSubscription::State {
  CancelToken cancel;
  bool cancelled = false;
  bool finished = false;
};

ChatStreamSubscription ChatStreamSubscription::listen(Producer producer,
                                                      ChatStreamHandlers handlers) {
  ChatStreamSubscription subscription;
  subscription.state_ = std::make_shared<State>();
  spawn(run(std::move(producer), std::move(handlers), subscription.state_));
  return subscription;
}

Task<void> ChatStreamSubscription::run(Producer producer, ChatStreamHandlers handlers,
                                       std::shared_ptr<State> state) {
  std::string failure;
  bool failed = false;
  try {
    // The cancelled flag is checked per chunk, so chunks the producer still emits after cancel()
    // are dropped.
    ChunkSink sink = [state, onChunk = handlers.onChunk](const std::string& chunk) {
      if (!state->cancelled && onChunk) onChunk(chunk);
    };
    co_await producer(std::move(sink), state->cancel);
  } catch (...) {
    failed = true;
    failure = errorText(std::current_exception());
  }
  if (state->cancelled) co_return;
  // This is set before onError runs, so active() already reads false inside the error and done
  // handlers.
  state->finished = true;
  if (failed && handlers.onError) handlers.onError(failure);
  if (state->cancelled) co_return;  // the error handler may have cancelled
  if (handlers.onDone) handlers.onDone();
}

void ChatStreamSubscription::cancel() {
  // A default-constructed subscription has no state, so cancel does nothing; a second call changes
  // nothing either.
  if (!state_ || state_->cancelled) return;
  state_->cancelled = true;
  state_->cancel.cancel();
}

bool ChatStreamSubscription::active() const {
  return state_ && !state_->cancelled && !state_->finished;
}

}  // namespace corvelo
