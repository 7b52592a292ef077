#pragma once

#include <optional>
#include <stdexcept>
#include <string>

#include "embedding/encodable_value.h"

namespace corvelo {

// An error answer of a method call on a channel, with its code, message and details.
class PlatformException : public std::runtime_error {
 public:
  PlatformException(std::string code, std::optional<std::string> message = std::nullopt,
                    embedding::EncodableValue details = {});

  const std::string& code() const { return code_; }
  const std::optional<std::string>& message() const { return message_; }
  const embedding::EncodableValue& details() const { return details_; }

 private:
  std::string code_;
  std::optional<std::string> message_;
  embedding::EncodableValue details_;
};

// The other side has no handler for the channel, or its handler does not know the method.
class MissingPluginException : public std::runtime_error {
 public:
  MissingPluginException(const std::string& method, const std::string& channel);

  const std::string& method() const { return method_; }
  const std::string& channel() const { return channel_; }

 private:
  std::string method_;
  std::string channel_;
};

}  // namespace corvelo
