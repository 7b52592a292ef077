#pragma once

#include <ctime>
#include <string>

namespace corvelo::testing {

// The token a host makes for user_id at the local time `when`: SM4-ECB of the zero-padded
// plaintext under the 16-byte key (32 hex digits), its first n + 32 bytes as hex joined by ",".
std::string make_start_token(const std::string& user_id, const std::string& key_hex,
                             std::time_t when);

}  // namespace corvelo::testing
