#include "lib/services/backend/auth_message_keys.h"

#include <algorithm>
#include <cctype>

namespace corvelo {

std::string authMessageKey(const std::string& message) {
  std::string lowered = message;
  std::transform(lowered.begin(), lowered.end(), lowered.begin(),
                 [](unsigned char c) { return std::tolower(c); });
  struct Match {
    const char* text;
    const char* key;
  };
  // In this order: the first phrase found decides. The backend words a wrong password as
  // "Invalid login credentials", the account service's deletion as "Invalid email or password".
  static constexpr Match kMatches[] = {
      {"email not confirmed", "auth.errors.email_not_confirmed"},
      {"invalid credentials", "auth.errors.invalid_credentials"},
      {"invalid login credentials", "auth.errors.invalid_credentials"},
      {"invalid email or password", "auth.errors.invalid_credentials"},
      {"user not found", "auth.errors.user_not_found"},
      {"weak password", "auth.errors.weak_password"},
      {"email already exists", "auth.errors.email_already_exists"},
      {"user is not active", "auth.errors.account_disabled"},
      {"account disabled", "auth.errors.account_disabled"},
  };
  for (const Match& match : kMatches)
    if (lowered.find(match.text) != std::string::npos) return match.key;
  return "";
}

}  // namespace corvelo
