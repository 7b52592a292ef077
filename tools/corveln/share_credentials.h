#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace corveln {

// The user name and password the share listener demands. Only digests are kept, and they
// are compared in constant time, so neither timing nor length tells a guesser anything.
class ShareCredentials {
 public:
  ShareCredentials(std::string_view user, std::string_view pass);
  bool matches(std::string_view user, std::string_view pass) const;
  // The value of a Proxy-Authorization header ("Basic base64(user:pass)").
  bool matches_basic_header(std::string_view header_value) const;

 private:
  std::array<unsigned char, 32> user_digest_;
  std::array<unsigned char, 32> pass_digest_;
};

// Decodes standard Base64; nullopt when malformed.
std::optional<std::string> decode_base64(std::string_view text);

}  // namespace corveln
