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

// The text on one line: every line break ("\r\n", "\n" or "\r") becomes one space.
inline std::string oneLineText(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    out += text[i] == '\n' || text[i] == '\r' ? ' ' : text[i];
  }
  return out;
}

}  // namespace corvelo
