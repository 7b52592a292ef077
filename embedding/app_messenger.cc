/*
 * Adapts the C messenger table handed to the app logic into the BinaryMessenger interface. Each
 * send moves its reply function to the heap and passes it as user data, so the C reply callback
 * can rebuild it and free it after calling it. Each installed handler lives in a Registration
 * owned by handlers_, and the address of that Registration is the user data the engine passes
 * back. Removing a handler, replacing one, or destroying the messenger unregisters it through
 * set_handler.
 */
#include "embedding/app_messenger.h"

namespace embedding {

AppMessenger::AppMessenger(const CorveloMessengerApi* api) : api_(api) {}

// Removes every channel's handler from the engine before handlers_ frees the Registration objects
// that the engine holds as user data.
AppMessenger::~AppMessenger() {
  for (const auto& [channel, registration] : handlers_) {
    api_->set_handler(api_->engine, channel.c_str(), nullptr, nullptr);
  }
}

void AppMessenger::send(const std::string& channel, std::vector<uint8_t> message,
                        BinaryReply reply) {
  // The callback below takes this back in a unique_ptr, so the reply is freed after its single
  // call.
  auto* pending = new BinaryReply(std::move(reply));
  api_->send(
      api_->engine, channel.c_str(), message.data(), message.size(),
      [](const uint8_t* data, size_t size, void* userData) {
        std::unique_ptr<BinaryReply> reply(static_cast<BinaryReply*>(userData));
        // A null data pointer means no handler took the message, and it becomes an empty vector,
        // which matches BinaryReply's meaning of empty bytes. An empty std::function is skipped.
        if (*reply) (*reply)(std::vector<uint8_t>(data, data + (data ? size : 0)));
      },
      pending);
}

void AppMessenger::setMessageHandler(const std::string& channel, BinaryMessageHandler handler) {
  if (!handler) {
    api_->set_handler(api_->engine, channel.c_str(), nullptr, nullptr);
    handlers_.erase(channel);
    return;
  }
  // The Registration's heap address stays fixed while the map owns it, which is what lets it serve
  // as the C user data.
  auto registration = std::make_unique<Registration>(Registration{this, std::move(handler)});
  api_->set_handler(
      api_->engine, channel.c_str(),
      [](const uint8_t* data, size_t size, CorveloResponseHandle* handle, void* userData) {
        auto* registration = static_cast<Registration*>(userData);
        const CorveloMessengerApi* api = registration->owner->api_;
        registration->handler(std::vector<uint8_t>(data, data + (data ? size : 0)),
                              [api, handle](std::vector<uint8_t> reply) {
                                api->respond(api->engine, handle, reply.data(), reply.size());
                              });
      },
      registration.get());
  // Assigning over an existing entry frees the earlier Registration, after set_handler has already
  // pointed the engine at the new one.
  handlers_[channel] = std::move(registration);
}

}  // namespace embedding
