/*
 * Builds the start token that is passed to the proxy core after --encode. The encode id and the
 * local date and time form a short text, which is enciphered with SM4 in ECB mode under a 16-byte
 * key. The result is written as comma-separated hex bytes, and the key is parsed from 32 hex
 * digits in the deployment values. Each overload ends in the one that takes an explicit time, so a
 * given id, time and key always give the same token.
 */
#include "runner/start_token.h"

#include <cstdio>
#include <cstring>
#include <iostream>
#include <stdexcept>

#include "runner/deployment_values.h"
#include "runner/sm4.h"

namespace {

// The cipher buffers hold 256 bytes, so the n + 32 bytes read from output stay inside zeroed
// memory.
constexpr size_t kPlainArea = 128;
constexpr size_t kCipherArea = 256;
// 112 id characters plus the 15-character date and time suffix make 127, which leaves room for the
// terminator in the 128-byte area.
constexpr size_t kMaxIdentity = 112;

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

StartTokenKey parseStartTokenKey(const std::string& hex) {
  StartTokenKey key{};
  if (hex.size() != 2 * key.size()) {
    throw std::runtime_error("startTokenKey must be 32 hex digits");
  }
  for (size_t i = 0; i < key.size(); ++i) {
    int high = hexDigit(hex[2 * i]);
    int low = hexDigit(hex[2 * i + 1]);
    if (high < 0 || low < 0) throw std::runtime_error("startTokenKey must be 32 hex digits");
    // The first digit of each pair is the high nibble, so "a0" gives 160.
    key[i] = static_cast<uint8_t>(high * 16 + low);
  }
  return key;
}

StartTokenKey readStartTokenKey() {
  return parseStartTokenKey(deployment_values::stringValue("startTokenKey"));
}

std::string startTokenPlaintext(const std::string& encodeId, std::time_t when) {
  // One reading of the clock for every field, so a start at midnight never mixes two days.
  std::tm local{};
  localtime_r(&when, &local);
  const std::string identity = encodeId.substr(0, kMaxIdentity);
  char plain[kPlainArea] = {};
  std::snprintf(plain, sizeof(plain), "%s-%04d%02d%02d%02d%02d%02d", identity.c_str(),
                local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min,
                local.tm_sec);
  // An id of "abc" gives "abc-" followed by 14 digits: the year, then month, day, hour, minute and
  // second, each zero-padded.
  return plain;
}

std::string makeStartToken(const std::string& encodeId, std::time_t when,
                           const StartTokenKey& key) {
  const std::string plain = startTokenPlaintext(encodeId, when);
  // n is at most 127, so the cipher covers at most 8 blocks, or 128 bytes.
  const size_t n = plain.size();
  unsigned char input[kCipherArea] = {};
  unsigned char output[kCipherArea] = {};
  std::memcpy(input, plain.data(), n);

  sm4_context ctx;
  sm4_setkey_enc(&ctx, key.data());
  sm4_crypt_ecb(&ctx, SM4_ENCRYPT, n, input, output);

  // The proxy core reads n + 32 bytes: the cipher blocks and the zero bytes after them.
  static const char digits[] = "0123456789abcdef";
  std::string token;
  token.reserve(3 * (n + 32));
  // With n = 18 the cipher fills two blocks, 32 bytes. The loop then emits 50 bytes, those 32 plus
  // 18 zero bytes, as 149 characters of lowercase hex and commas.
  for (size_t i = 0; i < n + 32; ++i) {
    if (i > 0) token.push_back(',');
    token.push_back(digits[output[i] >> 4]);
    token.push_back(digits[output[i] & 0x0f]);
  }
  return token;
}

std::string makeStartToken(const std::string& encodeId, const StartTokenKey& key) {
  // One clock reading feeds both the printed text and the token, so the two carry the same time.
  std::time_t now = std::time(nullptr);
  std::cout << startTokenPlaintext(encodeId, now) << std::endl;
  return makeStartToken(encodeId, now, key);
}

std::string makeStartToken(const std::string& encodeId) {
  // Reads the key again on every call, so it throws whenever parseStartTokenKey does.
  return makeStartToken(encodeId, readStartTokenKey());
}
