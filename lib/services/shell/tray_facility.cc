/*
 * Implements TrayFacility over the method channel "corvelo/tray": setting the icon, setting the
 * menu and destroying become channel invocations, and the host's onMenuItemClick calls are turned
 * into emissions of the base class's click signal. Menu items travel as a list of key, label and
 * separator maps under "items", in the order given.
 */
#include "lib/services/shell/tray_facility.h"

#include "lib/core/channel/async_method_channel.h"

namespace corvelo {
namespace {

using embedding::EncodableList;
using embedding::EncodableMap;
using embedding::EncodableValue;

// For example, one item with key show and label Show becomes {items: [{key: show, label: Show,
// separator: false}]}.
EncodableValue menuArguments(const std::vector<TrayMenuItem>& items) {
  EncodableList list;
  for (const auto& item : items) {
    list.push_back(EncodableValue(EncodableMap{{"key", EncodableValue(item.key)},
                                               {"label", EncodableValue(item.label)},
                                               {"separator", EncodableValue(item.separator)}}));
  }
  return EncodableValue(EncodableMap{{"items", EncodableValue(std::move(list))}});
}

class ChannelTrayFacility : public TrayFacility {
 public:
  explicit ChannelTrayFacility(embedding::BinaryMessenger& messenger) : channel_(messenger, "corvelo/tray") {
    channel_.setMethodCallHandler([this](embedding::MethodCall call) { return onCall(std::move(call)); });
  }
  // The handler captures this, so it is cleared before the channel and the object go away.
  ~ChannelTrayFacility() override { channel_.setMethodCallHandler({}); }

  Task<void> setIcon(std::string path) override {
    return send("setIcon", EncodableValue(EncodableMap{{"path", EncodableValue(std::move(path))}}));
  }
  Task<void> setMenu(std::vector<TrayMenuItem> items) override { return send("setMenu", menuArguments(items)); }
  Task<void> destroy() override { return send("destroy", EncodableValue()); }

 private:
  // The host's answer is discarded; callers learn only that the invocation completed.
  Task<void> send(std::string method, EncodableValue args) {
    co_await channel_.invoke(std::move(method), std::move(args));
  }

  Task<EncodableValue> onCall(embedding::MethodCall call) {
    if (call.method == "onMenuItemClick") {
      const auto* map = call.arguments.getIf<EncodableMap>();
      const EncodableValue* key = map ? map->find("key") : nullptr;
      // A call without a map, without "key" or with a non-string key emits nothing; every call,
      // handled or not, is answered with an empty value.
      if (key && key->getIf<std::string>()) signalMenuItemClick().emit(*key->getIf<std::string>());
    }
    co_return EncodableValue();
  }

  AsyncMethodChannel channel_;
};

}  // namespace

std::unique_ptr<TrayFacility> makeChannelTrayFacility(embedding::BinaryMessenger& messenger) {
  return std::make_unique<ChannelTrayFacility>(messenger);
}

}  // namespace corvelo
