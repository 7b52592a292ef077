/*
 * Checks share-listener credentials against SHA-256 digests held since construction, either
 * directly (SOCKS5) or from a Basic Proxy-Authorization value, which is decoded with the strict
 * Base64 reader here.
 */
#include "tools/corveln/share_credentials.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/sha.h>

namespace corveln {
namespace {

// The digest has a fixed 32 bytes, so inputs of any length compare in the same time.
std::array<unsigned char, 32> digest(std::string_view text) {
  std::array<unsigned char, 32> out{};
  SHA256(reinterpret_cast<const unsigned char*>(text.data()), text.size(), out.data());
  return out;
}

}  // namespace

ShareCredentials::ShareCredentials(std::string_view user, std::string_view pass)
    : user_digest_(digest(user)), pass_digest_(digest(pass)) {}

bool ShareCredentials::matches(std::string_view user, std::string_view pass) const {
  auto u = digest(user);
  auto p = digest(pass);
  // Both halves are always compared, so the time does not tell which one was wrong.
  const int user_diff = CRYPTO_memcmp(u.data(), user_digest_.data(), u.size());
  const int pass_diff = CRYPTO_memcmp(p.data(), pass_digest_.data(), p.size());
  // The two results are combined with a bitwise or rather than a short-circuiting and, keeping
  // both comparisons.
  return (user_diff | pass_diff) == 0;
}

bool ShareCredentials::matches_basic_header(std::string_view value) const {
  while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
  constexpr std::string_view scheme = "Basic ";
  // At least one character must follow "Basic " for there to be anything to decode.
  if (value.size() <= scheme.size()) return false;
  for (std::size_t i = 0; i < 5; ++i)
    if ((value[i] | 0x20) != (scheme[i] | 0x20)) return false;
  value.remove_prefix(scheme.size());
  while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
  while (!value.empty() && value.back() == ' ') value.remove_suffix(1);
  auto decoded = decode_base64(value);
  if (!decoded) return false;
  // The split is at the first colon, so a password may contain colons but a user name cannot.
  auto colon = decoded->find(':');
  if (colon == std::string::npos) return false;
  return matches(std::string_view(*decoded).substr(0, colon),
                 std::string_view(*decoded).substr(colon + 1));
}

std::optional<std::string> decode_base64(std::string_view text) {
  // Input must be a non-empty multiple of 4 chars and at most 4096, which bounds the output at
  // 3072 bytes.
  if (text.empty() || text.size() % 4 != 0 || text.size() > 4096) return std::nullopt;
  for (char c : text)
    if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
          c == '/' || c == '='))
      return std::nullopt;
  // Three bytes per four chars, with padding still counted; example: 8 chars ending "==" decode to
  // 6, trimmed below to 4.
  std::string out(text.size() / 4 * 3, '\0');
  const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(text.data()),
                                static_cast<int>(text.size()));
  if (n < 0) return std::nullopt;
  std::size_t size = static_cast<std::size_t>(n);
  // EVP_DecodeBlock counts padding as output; take it back off.
  if (text.ends_with("=="))
    size -= 2;
  else if (text.ends_with("="))
    size -= 1;
  out.resize(size);
  return out;
}

}  // namespace corveln
