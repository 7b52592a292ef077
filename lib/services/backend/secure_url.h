#pragma once

#include <string>
#include <string_view>

namespace corvelo {

// Whether a request to `url` may carry a password or a token: HTTPS (the HTTP client always
// verifies the peer), or plain HTTP to a loopback host, where the local stand-ins live.
bool mayCarryCredentials(std::string_view url);

// The host part of an absolute URL, lower-cased, without brackets or port; "" when none.
std::string urlHost(std::string_view url);

}  // namespace corvelo
