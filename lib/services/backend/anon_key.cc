/*
 * Turns the shipped API key back into text: Base64-decodes it, XORs the bytes with the repeating
 * key text, and keeps the result only when it is UTF-8.
 */
#include "lib/services/backend/anon_key.h"

#include "lib/utils/text_codec.h"

namespace corvelo {

std::string xorCrypt(std::string_view data, std::string_view key) {
  std::string out(data);
  if (key.empty()) return out;
  // The key repeats: with a two-byte key, data byte 5 pairs with key byte 1.
  for (size_t i = 0; i < out.size(); ++i) out[i] = static_cast<char>(out[i] ^ key[i % key.size()]);
  return out;
}

std::string decryptAnonKey(std::string_view scrambledBase64, std::string_view keyText) {
  static const std::string kInvalid = "invalid_key";
  if (keyText.empty()) return kInvalid;
  auto bytes = text_codec::base64Decode(scrambledBase64);
  if (!bytes) return kInvalid;
  std::string plain = xorCrypt(*bytes, keyText);
  if (!text_codec::isValidUtf8(plain)) return kInvalid;
  return plain;
}

}  // namespace corvelo
