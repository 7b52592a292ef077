#pragma once

#include <memory>
#include <string>

#include "embedding/method_channel.h"
#include "embedding/plugin_registry.h"

namespace embedding {

// Base of the facility plugins: one method channel, kept alive by the registrar.
class ChannelPlugin : public Plugin {
 public:
  ChannelPlugin(PluginRegistrar& registrar, const std::string& channelName)
      : channel_(registrar.messenger(), channelName), view_(registrar.view()) {
    channel_.setMethodCallHandler(
        [this](const MethodCall& call, std::unique_ptr<MethodResult> result) {
          handle(call, std::move(result));
        });
  }
  ~ChannelPlugin() override { channel_.setMethodCallHandler(nullptr); }

 protected:
  virtual void handle(const MethodCall& call, std::unique_ptr<MethodResult> result) = 0;
  MethodChannel& channel() { return channel_; }
  GtkWidget* view() const { return view_; }

 private:
  MethodChannel channel_;
  GtkWidget* view_;
};

// Reads a typed entry of a call's map arguments; nullptr when absent or of another type.
template <typename T>
const T* argument(const MethodCall& call, const char* key) {
  const auto* map = call.arguments.getIf<EncodableMap>();
  if (!map) return nullptr;
  const EncodableValue* value = map->find(key);
  return value ? value->getIf<T>() : nullptr;
}

}  // namespace embedding
