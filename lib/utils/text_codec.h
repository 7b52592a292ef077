#pragma once
// Base64 and UTF-8 helpers shared by the AES utilities and the settings store.

#include <optional>
#include <string>
#include <string_view>

namespace corvelo::text_codec {

// Standard alphabet with "=" padding.
std::string base64Encode(std::string_view bytes);

// Strict: standard alphabet, length a multiple of four, "=" only as the final padding, no white
// space. Returns nothing for text that is not valid Base64.
std::optional<std::string> base64Decode(std::string_view text);

// Whether the bytes are well-formed UTF-8 (no overlong forms, surrogates or values past U+10FFFF).
bool isValidUtf8(std::string_view bytes);

// The bytes with every malformed sequence replaced by U+FFFD (one per maximal bad subpart).
std::string utf8Lenient(std::string_view bytes);

}  // namespace corvelo::text_codec
