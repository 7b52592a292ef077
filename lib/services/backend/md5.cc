/*
 * Hashes bytes with OpenSSL's one-shot EVP digest and spells the 16-byte result as 32 hex digits.
 */
#include "lib/services/backend/md5.h"

#include <openssl/evp.h>

#include <stdexcept>

namespace corvelo {

std::string md5Hex(std::string_view data, bool upper) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  if (!EVP_Digest(data.data(), data.size(), digest, &size, EVP_md5(), nullptr))
    throw std::runtime_error("MD5 digest failed");
  const char* digits = upper ? "0123456789ABCDEF" : "0123456789abcdef";
  std::string out;
  out.reserve(size * 2);
  for (unsigned int i = 0; i < size; ++i) {
    // High nibble first, so byte 0x3A writes "3a", or "3A" when upper is set.
    out += digits[digest[i] >> 4];
    out += digits[digest[i] & 0xF];
  }
  return out;
}

}  // namespace corvelo
