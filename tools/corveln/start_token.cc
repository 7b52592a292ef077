/*
 * Turns a comma-separated hex token into a user id and a creation time. parse_token_bytes reads
 * the hex pairs. decode_start_token checks the length and the zero padding, deciphers the bytes
 * with SM4-ECB through OpenSSL's EVP interface under the key from parse_start_token_key, and
 * splits the plaintext into a user id and a 14-digit local timestamp. verify_start_token adds the
 * user and age checks on top. Every rejection is a StartTokenError.
 */
#include "tools/corveln/start_token.h"

#include <openssl/evp.h>

#include <memory>
#include <vector>

namespace corveln {
namespace {

// Gives the value of one hex digit in either case, or -1, which every caller treats as malformed.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::vector<std::uint8_t> parse_token_bytes(std::string_view token) {
  // Each byte is two hex digits; bytes are joined by single commas.
  if (token.size() % 3 != 2) throw StartTokenError("start token is malformed");
  std::vector<std::uint8_t> bytes;
  bytes.reserve(token.size() / 3 + 1);
  // A length of 3k - 1 holds exactly k pairs, so "0a,ff" is 5 characters and 2 bytes. token[i + 1]
  // is therefore always in range, and only the last pair has no comma after it.
  for (std::size_t i = 0; i < token.size(); i += 3) {
    int hi = hex_value(token[i]);
    int lo = hex_value(token[i + 1]);
    if (hi < 0 || lo < 0) throw StartTokenError("start token is malformed");
    if (i + 2 < token.size() && token[i + 2] != ',')
      throw StartTokenError("start token is malformed");
    bytes.push_back(static_cast<std::uint8_t>(hi * 16 + lo));
  }
  return bytes;
}

std::vector<std::uint8_t> sm4_ecb_decrypt(const std::uint8_t* data, std::size_t size,
                                          const StartTokenKey& key) {
  std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(),
                                                                      EVP_CIPHER_CTX_free);
  const EVP_CIPHER* cipher = EVP_sm4_ecb();
  if (!ctx || !cipher) throw StartTokenError("start token cannot be checked: no SM4 cipher");
  // Padding is off, so size must be a whole number of 16-byte blocks, which decode_start_token
  // ensures. The buffer keeps one spare block and is cut to what OpenSSL reports written.
  std::vector<std::uint8_t> out(size + 16);
  int written = 0;
  int final_written = 0;
  if (EVP_DecryptInit_ex(ctx.get(), cipher, nullptr, key.data(), nullptr) != 1 ||
      EVP_CIPHER_CTX_set_padding(ctx.get(), 0) != 1 ||
      EVP_DecryptUpdate(ctx.get(), out.data(), &written, data, static_cast<int>(size)) != 1 ||
      EVP_DecryptFinal_ex(ctx.get(), out.data() + written, &final_written) != 1)
    throw StartTokenError("start token cannot be checked: SM4 failed");
  out.resize(static_cast<std::size_t>(written + final_written));
  return out;
}

bool all_digits(std::string_view s) {
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

// Reads len decimal digits from pos with no character test, because all_digits has already checked
// them.
int number_at(std::string_view s, std::size_t pos, std::size_t len) {
  int v = 0;
  for (std::size_t i = pos; i < pos + len; ++i) v = v * 10 + (s[i] - '0');
  return v;
}

}  // namespace

StartTokenKey parse_start_token_key(std::string_view hex) {
  StartTokenKey key{};
  if (hex.size() != 32) throw StartTokenError("start-token key is not 32 hex digits");
  for (std::size_t i = 0; i < 16; ++i) {
    int hi = hex_value(hex[2 * i]);
    int lo = hex_value(hex[2 * i + 1]);
    if (hi < 0 || lo < 0) throw StartTokenError("start-token key is not 32 hex digits");
    key[i] = static_cast<std::uint8_t>(hi * 16 + lo);
  }
  return key;
}

StartTokenContent decode_start_token(std::string_view token, const StartTokenKey& key) {
  // Checked first so that an empty token gets its own message rather than the generic malformed
  // one.
  if (token.empty()) throw StartTokenError("start token is missing");
  std::vector<std::uint8_t> bytes = parse_token_bytes(token);
  // n + 32 bytes were written; the plaintext needs a user id and "-" plus 14 digits.
  if (bytes.size() < 32 + 16 || bytes.size() > 159)
    throw StartTokenError("start token is malformed");
  const std::size_t n = bytes.size() - 32;
  // For example, 50 bytes give n = 18 and cipher_size = 32. Bytes 32 to 49 must be zero, the 32
  // deciphered bytes must be zero from index 18 on, and the text is 18 characters.
  const std::size_t cipher_size = (n + 15) / 16 * 16;
  for (std::size_t i = cipher_size; i < bytes.size(); ++i)
    if (bytes[i] != 0) throw StartTokenError("start token is malformed");
  std::vector<std::uint8_t> plain = sm4_ecb_decrypt(bytes.data(), cipher_size, key);
  for (std::size_t i = n; i < plain.size(); ++i)
    if (plain[i] != 0) throw StartTokenError("start token is not valid");
  std::string text(plain.begin(), plain.begin() + static_cast<std::ptrdiff_t>(n));
  // The '-' sits just before the last 14 characters, at index 3 for an 18-character text. The
  // length check leaves the user id at least one character long.
  if (text.size() < 16 || text[text.size() - 15] != '-')
    throw StartTokenError("start token is not valid");
  std::string_view stamp = std::string_view(text).substr(text.size() - 14);
  if (!all_digits(stamp)) throw StartTokenError("start token is not valid");
  StartTokenContent content;
  content.user_id = text.substr(0, text.size() - 15);
  for (unsigned char c : content.user_id)
    if (c < 0x20 || c == 0x7f) throw StartTokenError("start token is not valid");
  std::tm tm{};
  tm.tm_year = number_at(stamp, 0, 4) - 1900;
  tm.tm_mon = number_at(stamp, 4, 2) - 1;
  tm.tm_mday = number_at(stamp, 6, 2);
  tm.tm_hour = number_at(stamp, 8, 2);
  tm.tm_min = number_at(stamp, 10, 2);
  tm.tm_sec = number_at(stamp, 12, 2);
  // -1 lets mktime decide from the local zone whether daylight saving applies, since the stamp is
  // local time.
  tm.tm_isdst = -1;
  // Only the field ranges are checked here; mktime normalizes the rest, so day 31 of a 30-day
  // month rolls into the next month.
  if (tm.tm_mon < 0 || tm.tm_mon > 11 || tm.tm_mday < 1 || tm.tm_mday > 31 || tm.tm_hour > 23 ||
      tm.tm_min > 59 || tm.tm_sec > 60)
    throw StartTokenError("start token is not valid");
  content.made_at = std::mktime(&tm);
  if (content.made_at == static_cast<std::time_t>(-1))
    throw StartTokenError("start token is not valid");
  return content;
}

StartTokenContent verify_start_token(std::string_view token, const StartTokenKey& key,
                                     std::string_view expected_user, std::time_t now,
                                     int max_age_seconds) {
  StartTokenContent content = decode_start_token(token, key);
  // An empty expected_user skips the user check.
  if (!expected_user.empty() && content.user_id != expected_user)
    throw StartTokenError("start token was made for another user");
  // A small allowance for clocks read a moment apart, and for a daylight-saving step.
  const std::time_t age = now - content.made_at;
  if (age > max_age_seconds) throw StartTokenError("start token has expired");
  if (age < -60) throw StartTokenError("start token is dated in the future");
  return content;
}

}  // namespace corveln
