/*
 * Encrypts and decrypts with AES-256-CBC through OpenSSL EVP and wraps the result as Base64 text.
 * The public calls catch every exception, print it, and return "". The private helpers throw on
 * failure instead.
 */
#include "lib/utils/aes256.h"

#include <openssl/evp.h>

#include <algorithm>
#include <memory>
#include <stdexcept>

#include "lib/core/log.h"
#include "lib/utils/text_codec.h"

namespace corvelo {
namespace {

using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

std::string runCbc(std::string_view input, const unsigned char* key, bool encrypt) {
  CipherCtx ctx(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
  if (!ctx) throw std::runtime_error("cannot create the cipher context");
  // The IV is zero bytes, so the same key and text always give the same cipher text.
  const unsigned char iv[16] = {};
  if (EVP_CipherInit_ex(ctx.get(), EVP_aes_256_cbc(), nullptr, key, iv, encrypt ? 1 : 0) != 1)
    throw std::runtime_error("cannot set up AES-256-CBC");
  // Padding can add up to one block: 5 bytes encrypt to 16, and 16 bytes encrypt to 32. Decrypting
  // never needs more than the input's size.
  std::string out(input.size() + 16, '\0');
  int written = 0, last = 0;
  auto* outBytes = reinterpret_cast<unsigned char*>(out.data());
  if (EVP_CipherUpdate(ctx.get(), outBytes, &written,
                       reinterpret_cast<const unsigned char*>(input.data()),
                       static_cast<int>(input.size())) != 1)
    throw std::runtime_error("AES-256-CBC failed");
  // When decrypting, a wrong key or damaged data usually shows up here as bad padding.
  if (EVP_CipherFinal_ex(ctx.get(), outBytes + written, &last) != 1)
    throw std::runtime_error("Invalid or corrupted pad block");
  // Trims the spare room to the bytes actually written, for example 16 + 16 = 32 after encrypting
  // 16 bytes.
  out.resize(static_cast<size_t>(written + last));
  return out;
}

}  // namespace

AES256::Key AES256::_prepareKey(std::string_view keyText) {
  Key key{};
  // Copies at most 32 bytes and leaves the rest at zero, so a 10-byte key text gets 22 zero bytes
  // and a 40-byte one loses its last 8.
  std::copy_n(keyText.begin(), std::min(keyText.size(), key.size()), key.begin());
  return key;
}

std::string AES256::_aesEncrypt(std::string_view bytes, std::string_view keyText) {
  Key key = _prepareKey(keyText);
  return runCbc(bytes, key.data(), true);
}

std::string AES256::_aesDecrypt(std::string_view bytes, std::string_view keyText) {
  // Checked before OpenSSL sees the input, so a wrong length gets its own message.
  if (bytes.size() % 16 != 0)
    throw std::runtime_error("Input data length must be a multiple of the block size (16)");
  Key key = _prepareKey(keyText);
  return runCbc(bytes, key.data(), false);
}

std::string AES256::encryptToBase64(std::string_view keyText, std::string_view plainText) {
  try {
    // The text is taken as UTF-8; malformed bytes become U+FFFD as a text encoder would make them.
    std::string utf8 = text_codec::utf8Lenient(plainText);
    return text_codec::base64Encode(_aesEncrypt(utf8, keyText));
  } catch (const std::exception& e) {
    printLine(std::string("Encryption error: ") + e.what());
    return "";
  }
}

std::string AES256::decryptFromBase64(std::string_view keyText, std::string_view base64Text) {
  try {
    auto cipher = text_codec::base64Decode(base64Text);
    // Base64 that cannot be decoded gives nothing, and that becomes an exception so it goes
    // through the same catch.
    if (!cipher) throw std::runtime_error("FormatException: Invalid Base64 text");
    std::string plain = _aesDecrypt(*cipher, keyText);
    // Decrypted bytes that are not valid UTF-8 are rejected, so callers only ever get valid UTF-8
    // or "".
    if (!text_codec::isValidUtf8(plain))
      throw std::runtime_error("FormatException: Invalid UTF-8 byte sequence");
    return plain;
  } catch (const std::exception& e) {
    printLine(std::string("Decryption error: ") + e.what());
    return "";
  }
}

}  // namespace corvelo
