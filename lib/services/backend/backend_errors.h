#pragma once

#include <optional>
#include <stdexcept>
#include <string>

namespace corvelo {

// An error raised with a message; its text form is "Exception: " followed by the message,
// which is what callers show.
class MessageException : public std::runtime_error {
 public:
  explicit MessageException(const std::string& message)
      : std::runtime_error("Exception: " + message), message_(message) {}
  const std::string& message() const { return message_; }

 private:
  std::string message_;
};

// An authentication error of the hosted backend: its message, the HTTP status when the
// backend answered, and the backend's error code when it gave one.
class AuthException : public std::runtime_error {
 public:
  explicit AuthException(const std::string& message, std::optional<int> statusCode = std::nullopt,
                         std::string code = "");
  const std::string& message() const { return message_; }
  std::optional<int> statusCode() const { return statusCode_; }
  const std::string& code() const { return code_; }

 private:
  std::string message_;
  std::optional<int> statusCode_;
  std::string code_;
};

// A failed remote procedure call: the backend's message, code and HTTP status.
class RpcException : public std::runtime_error {
 public:
  RpcException(const std::string& message, int statusCode, std::string code = "");
  const std::string& message() const { return message_; }
  int statusCode() const { return statusCode_; }
  const std::string& code() const { return code_; }

 private:
  std::string message_;
  int statusCode_;
  std::string code_;
};

// The message an error answer of the hosted backend carries: its "msg", else
// "error_description", else "message", else "error"; `fallback` when the body has none.
std::string backendErrorMessage(const std::string& body, const std::string& fallback);

}  // namespace corvelo
