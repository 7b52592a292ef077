/*
 * Connects method calls to the binary messenger in both directions. setMethodCallHandler decodes
 * each incoming message and passes it to the handler with a MethodResult that wraps the
 * messenger's reply. invokeMethod encodes an outgoing call and decodes the reply for the callback.
 * MethodResult guards its reply so that it is sent at most once.
 */
#include "embedding/method_channel.h"

#include <glib.h>

namespace embedding {

MethodResult::MethodResult(BinaryReply reply) : reply_(std::move(reply)) {}

MethodResult::~MethodResult() {
  // A result destroyed without an answer sends an empty reply, which the codec reads as not
  // implemented.
  if (reply_) send({});
}

void MethodResult::send(std::vector<uint8_t> bytes) {
  if (!reply_) {
    g_warning("method result answered twice");
    return;
  }
  // The reply is moved out and reply_ is nulled before it is called, because a moved-from
  // std::function is not guaranteed to be empty. A second answer, even one made from inside the
  // reply, is only warned about.
  BinaryReply reply = std::move(reply_);
  reply_ = nullptr;
  reply(std::move(bytes));
}

void MethodResult::success(const EncodableValue& value) {
  send(StandardMethodCodec::encodeSuccess(value));
}

void MethodResult::error(const std::string& code, const std::string& message,
                         const EncodableValue& details) {
  send(StandardMethodCodec::encodeError(code, message, details));
}

void MethodResult::notImplemented() { send({}); }

MethodChannel::MethodChannel(BinaryMessenger& messenger, std::string name)
    : messenger_(messenger), name_(std::move(name)) {}

void MethodChannel::setMethodCallHandler(MethodCallHandler handler) {
  if (!handler) {
    // Passing an empty handler unregisters the channel from the messenger.
    messenger_.setMessageHandler(name_, nullptr);
    return;
  }
  messenger_.setMessageHandler(
      name_, [handler = std::move(handler)](const std::vector<uint8_t>& message,
                                            BinaryReply reply) {
        MethodCall call;
        try {
          call = StandardMethodCodec::decodeMethodCall(message);
        } catch (const DecodeError& e) {
          // A call that does not decode is answered right here with "bad-call", and the handler
          // never sees it.
          reply(StandardMethodCodec::encodeError("bad-call", std::string(e.what())));
          return;
        }
        handler(call, std::make_unique<MethodResult>(std::move(reply)));
      });
}

void MethodChannel::invokeMethod(const std::string& method, const EncodableValue& arguments,
                                 MethodResponseCallback callback) {
  auto bytes = StandardMethodCodec::encodeMethodCall(MethodCall{method, arguments});
  messenger_.send(name_, std::move(bytes),
                  [callback = std::move(callback)](std::vector<uint8_t> reply) {
                    // Without a callback, the reply is dropped without being decoded.
                    if (!callback) return;
                    MethodResponse response;
                    try {
                      response = StandardMethodCodec::decodeResponse(reply);
                    } catch (const DecodeError& e) {
                      response = MethodError{"bad-response", std::string(e.what()), {}};
                    }
                    callback(std::move(response));
                  });
}

}  // namespace embedding
