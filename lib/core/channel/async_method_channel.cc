/*
 * Adapts the callback-based method channel to coroutines in both directions. An outgoing call
 * suspends in ResponseAwaiter until the reply callback fills a shared State, and invoke turns that
 * reply into a value or a thrown PlatformException or MissingPluginException. An incoming call is
 * handed to a spawned answer coroutine, which awaits the handler and maps its result or exception
 * onto the MethodResult.
 */
#include "lib/core/channel/async_method_channel.h"

#include <coroutine>
#include <memory>
#include <optional>

namespace corvelo {
namespace {

// Suspends until the reply arrives; copes with a reply given inside the send call too.
class ResponseAwaiter {
 public:
  ResponseAwaiter(embedding::MethodChannel& channel, const std::string& method,
                  const embedding::EncodableValue& arguments)
      : channel_(channel), method_(method), arguments_(arguments) {}

  bool await_ready() const noexcept { return false; }
  // A reply delivered inside invokeMethod arrives while suspended is still false, so the callback
  // does not resume and returning false lets the coroutine go on at once; a later reply finds
  // suspended true and resumes the waiter.
  bool await_suspend(std::coroutine_handle<> waiter) {
    auto state = state_;
    channel_.invokeMethod(method_, arguments_, [state, waiter](embedding::MethodResponse response) {
      state->response = std::move(response);
      if (state->suspended) waiter.resume();
    });
    if (state_->response) return false;
    state_->suspended = true;
    return true;
  }
  embedding::MethodResponse await_resume() { return std::move(*state_->response); }

 private:
  struct State {
    std::optional<embedding::MethodResponse> response;
    bool suspended = false;
  };
  embedding::MethodChannel& channel_;
  // References are enough: the awaiter is a temporary inside invoke's co_await, whose frame keeps
  // method and arguments alive until it resumes.
  const std::string& method_;
  const embedding::EncodableValue& arguments_;
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

Task<void> answer(AsyncMethodChannel::Handler handler, embedding::MethodCall call,
                  std::unique_ptr<embedding::MethodResult> result) {
  try {
    embedding::EncodableValue value = co_await handler(std::move(call));
    result->success(value);
  } catch (const PlatformException& e) {
    result->error(e.code(), e.message().value_or(""), e.details());
  } catch (const MissingPluginException&) {
    result->notImplemented();
  } catch (const std::exception& e) {
    result->error("error", e.what());
  }
}

}  // namespace

AsyncMethodChannel::AsyncMethodChannel(embedding::BinaryMessenger& messenger, std::string name)
    : channel_(messenger, std::move(name)) {}

Task<embedding::EncodableValue> AsyncMethodChannel::invoke(std::string method,
                                                           EncodableValue arguments) {
  // Copied before the wait so that the MissingPluginException below does not touch channel_.
  const std::string channelName = channel_.name();  // this object may die while we wait
  embedding::MethodResponse response = co_await ResponseAwaiter(channel_, method, arguments);
  if (auto* success = std::get_if<embedding::MethodSuccess>(&response)) {
    co_return std::move(success->value);
  }
  if (auto* error = std::get_if<embedding::MethodError>(&response)) {
    throw PlatformException(error->code, error->message, std::move(error->details));
  }
  // Reached when the reply is neither a success nor an error, which is how "not implemented"
  // arrives.
  throw MissingPluginException(method, channelName);
}

void AsyncMethodChannel::setMethodCallHandler(Handler handler) {
  if (!handler) {
    channel_.setMethodCallHandler(nullptr);
    return;
  }
  channel_.setMethodCallHandler(
      [handler = std::move(handler)](const embedding::MethodCall& call,
                                     std::unique_ptr<embedding::MethodResult> result) {
        // answer takes the handler, the call and the result by value, so the spawned coroutine
        // owns them past this lambda's return instead of reaching into its captures.
        spawn(answer(handler, call, std::move(result)));
      });
}

}  // namespace corvelo
