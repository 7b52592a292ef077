/*
 * Builds a start token in three steps. It formats user_id and the local time as text, encrypts
 * that text with SM4 in ECB mode under a key parsed from hex, and writes bytes of the result as
 * comma-separated lowercase hex.
 */
#include "tests/tools/start_token_maker.h"

#include <openssl/evp.h>

#include <cstdio>
#include <stdexcept>
#include <vector>

namespace corvelo::testing {

std::string make_start_token(const std::string& user_id, const std::string& key_hex,
                             std::time_t when) {
  std::tm tm{};
  localtime_r(&when, &tm);
  char plain[128] = {};
  const int n =
      std::snprintf(plain, sizeof plain, "%s-%04d%02d%02d%02d%02d%02d", user_id.c_str(),
                    tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
  unsigned char key[16];
  for (int i = 0; i < 16; ++i)
    key[i] = static_cast<unsigned char>(std::stoi(key_hex.substr(2 * i, 2), nullptr, 16));
  std::vector<unsigned char> in(256, 0), out(256, 0);
  std::copy(plain, plain + n, in.begin());
  // Rounds up to whole 16-byte blocks, with padding off and zeros filling the rest: n = 20
  // encrypts 32 bytes.
  const int blocks = (n + 15) / 16;
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  int written = 0;
  if (EVP_EncryptInit_ex(ctx, EVP_sm4_ecb(), nullptr, key, nullptr) != 1 ||
      EVP_CIPHER_CTX_set_padding(ctx, 0) != 1 ||
      EVP_EncryptUpdate(ctx, out.data(), &written, in.data(), blocks * 16) != 1) {
    EVP_CIPHER_CTX_free(ctx);
    throw std::runtime_error("SM4 failed");
  }
  EVP_CIPHER_CTX_free(ctx);
  std::string token;
  char hex[4];
  for (int i = 0; i < n + 32; ++i) {
    std::snprintf(hex, sizeof hex, "%02x", out[static_cast<std::size_t>(i)]);
    if (i) token += ',';
    token += hex;
  }
  return token;
}

}  // namespace corvelo::testing
