#pragma once
// The path the Gemini client puts after the base URL of the user's model setting.

#include <string>

namespace corvelo::gemini {

inline constexpr const char* kDefaultModel = "gemini-2.0-flash";
inline constexpr const char* kDefaultVersion = "v1beta";

// A base URL that ends in an API version ("/v1", "/v1beta") is taken with that version; any
// other gets "/v1beta".
std::string requestPath(const std::string& baseUrl);

}  // namespace corvelo::gemini
