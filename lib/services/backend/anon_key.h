#pragma once

#include <string>
#include <string_view>

namespace corvelo {

// The backend's public API key is shipped scrambled: Base64 of its UTF-8 bytes XOR-ed with a
// repeating key text. `decryptAnonKey` undoes that; any failure (bad Base64, empty key text,
// a result that is not UTF-8) gives "invalid_key", which is then used as the key.
std::string decryptAnonKey(std::string_view scrambledBase64, std::string_view keyText);

// Byte i of `data` XOR byte (i mod key length) of `key`; `data` unchanged for an empty key.
std::string xorCrypt(std::string_view data, std::string_view key);

}  // namespace corvelo
