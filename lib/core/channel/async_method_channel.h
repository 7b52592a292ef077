#pragma once

#include <functional>
#include <string>

#include "embedding/binary_messenger.h"
#include "embedding/encodable_value.h"
#include "embedding/method_channel.h"
#include "embedding/standard_codec.h"
#include "lib/core/async/task.h"
#include "lib/core/channel/platform_exception.h"

namespace corvelo {

// A method channel in coroutine form:
//   EncodableValue stats = co_await channel.invoke("getProxyStats", args);
// An error answer is thrown as PlatformException; "not implemented" (or no handler at all) as
// MissingPluginException. The messenger must outlive the channel; a call in flight may outlive
// the channel object itself.
class AsyncMethodChannel {
 public:
  using EncodableValue = embedding::EncodableValue;
  // Handles calls from the other side. Its result is the success answer; a PlatformException
  // it throws becomes that error answer, a MissingPluginException "not implemented", and any
  // other exception the error "error" with the exception's text.
  using Handler = std::function<Task<EncodableValue>(embedding::MethodCall call)>;

  AsyncMethodChannel(embedding::BinaryMessenger& messenger, std::string name);

  const std::string& name() const { return channel_.name(); }

  Task<EncodableValue> invoke(std::string method, EncodableValue arguments = {});

  // An empty handler removes it.
  void setMethodCallHandler(Handler handler);

 private:
  embedding::MethodChannel channel_;
};

}  // namespace corvelo
