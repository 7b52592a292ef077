#pragma once
// Small text helpers of the chat page.

#include <string>

namespace corvelo {

// The text without leading and trailing white space.
inline std::string trimmedText(const std::string& text) {
  const char* space = " \t\r\n\f\v";
  auto first = text.find_first_not_of(space);
  if (first == std::string::npos) return "";
  return text.substr(first, text.find_last_not_of(space) - first + 1);
}

}  // namespace corvelo
