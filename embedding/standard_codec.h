#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

#include "embedding/encodable_value.h"

namespace embedding {

// A message that cannot be decoded: truncated, an unknown type byte, sizes past the end, or
// bytes left over after the value.
class DecodeError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The standard message codec: one type byte per value, sizes in 1, 3 or 5 bytes, little-endian
// numbers, and typed lists and doubles aligned to their element size from the start of the
// message.
class StandardMessageCodec {
 public:
  static std::vector<uint8_t> encode(const EncodableValue& value);
  static void encodeTo(const EncodableValue& value, std::vector<uint8_t>& out);
  // Throws DecodeError. The whole buffer must be one value.
  static EncodableValue decode(std::span<const uint8_t> bytes);
};

struct MethodCall {
  std::string method;
  EncodableValue arguments;
};

struct MethodSuccess {
  EncodableValue value;
};
struct MethodError {
  std::string code;
  std::optional<std::string> message;
  EncodableValue details;
};
struct MethodNotImplemented {};

// The answer to a method call: success with a value, an error, or not implemented (which
// travels as an empty reply).
using MethodResponse = std::variant<MethodSuccess, MethodError, MethodNotImplemented>;

class StandardMethodCodec {
 public:
  static std::vector<uint8_t> encodeMethodCall(const MethodCall& call);
  // Throws DecodeError.
  static MethodCall decodeMethodCall(std::span<const uint8_t> bytes);

  static std::vector<uint8_t> encodeSuccess(const EncodableValue& value);
  static std::vector<uint8_t> encodeError(const std::string& code,
                                          const std::optional<std::string>& message,
                                          const EncodableValue& details = {});
  static std::vector<uint8_t> encodeResponse(const MethodResponse& response);
  // An empty reply is "not implemented". Throws DecodeError on a malformed envelope.
  static MethodResponse decodeResponse(std::span<const uint8_t> bytes);
};

}  // namespace embedding
