#pragma once

#include <array>
#include <cstdint>
#include <ctime>
#include <stdexcept>
#include <string>
#include <string_view>

namespace corveln {

using StartTokenKey = std::array<std::uint8_t, 16>;

// A token that cannot be accepted; the message says why and never repeats the token.
class StartTokenError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// What a valid token carries: the user id and the local start time it was made at.
struct StartTokenContent {
  std::string user_id;
  std::time_t made_at = 0;
};

// Reads 32 hex digits into the 16-byte key; throws StartTokenError when malformed.
StartTokenKey parse_start_token_key(std::string_view hex);

// Deciphers the comma-separated hex token (SM4-ECB over the zero-padded plaintext
// "userid-YYYYMMDDhhmmss", written as its first n + 32 output bytes) and checks its form.
StartTokenContent decode_start_token(std::string_view token, const StartTokenKey& key);

// Decodes and also checks the user id (when one is expected) and that the token was made no
// more than max_age_seconds before now (and not noticeably in the future).
StartTokenContent verify_start_token(std::string_view token, const StartTokenKey& key,
                                     std::string_view expected_user, std::time_t now,
                                     int max_age_seconds);

}  // namespace corveln
