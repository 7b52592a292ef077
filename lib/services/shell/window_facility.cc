/*
 * Implements WindowFacility over the channel "corvelo/window_manager": each window request is one
 * invocation carrying an optional argument map, and the host's onEvent calls are turned into
 * emissions of the base class's event signal with the event's name. Requests return once the host
 * has answered, and that answer is discarded. Calls from the host other than onEvent are answered
 * with an empty value and emit nothing.
 */
#include "lib/services/shell/window_facility.h"

#include "lib/core/channel/async_method_channel.h"

namespace corvelo {
namespace {

using embedding::EncodableMap;
using embedding::EncodableValue;

class ChannelWindowFacility : public WindowFacility {
 public:
  explicit ChannelWindowFacility(embedding::BinaryMessenger& messenger)
      : channel_(messenger, "corvelo/window_manager") {
    channel_.setMethodCallHandler([this](embedding::MethodCall call) { return onCall(std::move(call)); });
  }
  // The handler captures this, so it is cleared before the channel and the object go away.
  ~ChannelWindowFacility() override { channel_.setMethodCallHandler({}); }

  // Not coroutines: the argument maps are built before anything is awaited.
  Task<void> setTitle(std::string title) override {
    return send("setTitle", EncodableMap{{"title", EncodableValue(std::move(title))}});
  }
  Task<void> setMinimumSize(int width, int height) override {
    // The sizes go to the host as 32-bit integers under "width" and "height".
    return send("setMinimumSize", EncodableMap{{"width", EncodableValue(static_cast<int32_t>(width))},
                                               {"height", EncodableValue(static_cast<int32_t>(height))}});
  }
  Task<void> maximize() override { return send("maximize"); }
  Task<void> center() override { return send("center"); }
  Task<void> show() override { return send("show"); }
  Task<void> hide() override { return send("hide"); }
  Task<void> focus() override { return send("focus"); }
  // The flag goes under the key "value".
  Task<void> setPreventClose(bool prevent) override {
    return send("setPreventClose", EncodableMap{{"value", EncodableValue(prevent)}});
  }
  Task<void> destroy() override { return send("destroy"); }

 private:
  // The default argument sends an empty value for requests that take none.
  Task<void> send(std::string method, EncodableValue args = {}) {
    co_await channel_.invoke(std::move(method), std::move(args));
  }

  Task<EncodableValue> onCall(embedding::MethodCall call) {
    if (call.method == "onEvent") {
      const auto* map = call.arguments.getIf<EncodableMap>();
      const EncodableValue* name = map ? map->find("eventName") : nullptr;
      // A call without a map, or whose eventName is missing or not a string, is answered but emits
      // nothing.
      if (name && name->getIf<std::string>()) signalEvent().emit(*name->getIf<std::string>());
    }
    co_return EncodableValue();
  }

  AsyncMethodChannel channel_;
};

}  // namespace

std::unique_ptr<WindowFacility> makeChannelWindowFacility(embedding::BinaryMessenger& messenger) {
  return std::make_unique<ChannelWindowFacility>(messenger);
}

}  // namespace corvelo
