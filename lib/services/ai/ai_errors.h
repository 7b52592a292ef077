#pragma once

#include <exception>
#include <stdexcept>
#include <string>

namespace corvelo {

// An error raised with a message: its text form is "Exception: " followed by the message.
class AIException : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A stream's error event: its text form is the text itself, prefixes included.
class AIStreamError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The text form of an error as the chat layers show and wrap it.
std::string errorText(const std::exception& error);
std::string errorText(const std::exception_ptr& error);

// Whether an error text is the relay's refusal of the user.
bool isRelayRefusal(const std::string& text);

}  // namespace corvelo
