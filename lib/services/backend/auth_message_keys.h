#pragma once
// The account backend's messages that the app shows in the user's words: a message holding one
// of the known phrases, in any letter case, has a translation key.

#include <string>

namespace corvelo {

// The translation key for the message, or "" when it holds no known phrase.
std::string authMessageKey(const std::string& message);

}  // namespace corvelo
