#pragma once

#include <functional>
#include <memory>
#include <string>

#include "embedding/binary_messenger.h"
#include "embedding/standard_codec.h"

namespace embedding {

// Answers one method call exactly once; a result that is dropped unanswered replies
// "not implemented" so that the caller is never left waiting.
class MethodResult {
 public:
  explicit MethodResult(BinaryReply reply);
  ~MethodResult();
  MethodResult(const MethodResult&) = delete;
  MethodResult& operator=(const MethodResult&) = delete;

  void success(const EncodableValue& value = EncodableValue());
  void error(const std::string& code, const std::string& message = {},
             const EncodableValue& details = EncodableValue());
  void notImplemented();
  bool answered() const { return !reply_; }

 private:
  void send(std::vector<uint8_t> bytes);
  BinaryReply reply_;
};

using MethodCallHandler =
    std::function<void(const MethodCall& call, std::unique_ptr<MethodResult> result)>;
using MethodResponseCallback = std::function<void(MethodResponse response)>;

// A named method channel with the standard method codec over a binary messenger. The same
// class serves both sides: the host handles calls, the app logic invokes them (and the other
// way round for events such as tray clicks).
class MethodChannel {
 public:
  MethodChannel(BinaryMessenger& messenger, std::string name);

  const std::string& name() const { return name_; }
  // A message that does not decode as a method call is answered with the error "bad-call".
  void setMethodCallHandler(MethodCallHandler handler);
  // The callback runs once, from the main loop. A reply that does not decode is reported as
  // the error "bad-response".
  void invokeMethod(const std::string& method, const EncodableValue& arguments,
                    MethodResponseCallback callback = {});

 private:
  BinaryMessenger& messenger_;
  std::string name_;
};

}  // namespace embedding
