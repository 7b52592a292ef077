/*
 * Encrypts and decrypts text with AES-256 in CTR mode through OpenSSL's EVP interface. Encryption
 * pads the text to whole 16-byte blocks, runs CTR under a fresh random IV, and Base64-encodes the
 * IV followed by the cipher bytes. Decryption reverses those steps with the same CTR routine. Any
 * failure inside either operation is caught and rethrown as EncryptionError with an "Encryption
 * failed: " or "Decryption failed: " prefix.
 */
#include "lib/utils/encryption_util.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <memory>

#include "lib/core/deployment.h"
#include "lib/utils/text_codec.h"

namespace corvelo {
namespace {

constexpr size_t kBlock = 16;

// Errors inside the two operations; their text form follows "Exception: message".
struct InnerError : std::runtime_error {
  explicit InnerError(const std::string& message) : std::runtime_error("Exception: " + message) {}
};

// Only the first 32 characters form the key: a 40-character text drops its last 8, and a shorter
// text throws.
std::string keyBytes(std::string_view keyText) {
  if (keyText.size() < 32)
    throw std::runtime_error("RangeError (end): Invalid value: Not in inclusive range 0.." +
                             std::to_string(keyText.size()) + ": 32");
  return std::string(keyText.substr(0, 32));
}

// CTR encryption and decryption are the same operation, so both directions call this; the output
// has the input's length, which is why the buffer is sized to it.
std::string runCtr(std::string_view input, const std::string& key, const unsigned char* iv) {
  std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(),
                                                                      &EVP_CIPHER_CTX_free);
  if (!ctx) throw InnerError("cannot create the cipher context");
  // OpenSSL's CTR treats the whole 16-byte IV as one big-endian counter.
  if (EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_ctr(), nullptr,
                         reinterpret_cast<const unsigned char*>(key.data()), iv) != 1)
    throw InnerError("cannot set up AES-256-CTR");
  std::string out(input.size(), '\0');
  int written = 0, last = 0;
  auto* outBytes = reinterpret_cast<unsigned char*>(out.data());
  if (EVP_EncryptUpdate(ctx.get(), outBytes, &written,
                        reinterpret_cast<const unsigned char*>(input.data()),
                        static_cast<int>(input.size())) != 1 ||
      EVP_EncryptFinal_ex(ctx.get(), outBytes + written, &last) != 1)
    throw InnerError("AES-256-CTR failed");
  out.resize(static_cast<size_t>(written + last));
  return out;
}

std::string pad(std::string_view bytes) {
  // Always adds 1 to 16 bytes, each holding the count: 5 bytes get 11 bytes of 0x0B, and 16 bytes
  // get a whole block of 0x10.
  size_t n = kBlock - bytes.size() % kBlock;
  std::string out(bytes);
  out.append(n, static_cast<char>(n));
  return out;
}

std::string unpad(std::string bytes) {
  if (bytes.empty() || bytes.size() % kBlock != 0) throw InnerError("Invalid padded data length");
  auto n = static_cast<unsigned char>(bytes.back());
  if (n == 0 || n > kBlock) throw InnerError("Invalid or corrupted pad block");
  // Each of the last n bytes must equal n, the rule pad writes.
  for (size_t i = bytes.size() - n; i < bytes.size(); ++i)
    if (static_cast<unsigned char>(bytes[i]) != n)
      throw InnerError("Invalid or corrupted pad block");
  bytes.resize(bytes.size() - n);
  return bytes;
}

std::string deploymentKeyText() {
  return deploymentString("modelListKeyText");
}

}  // namespace

std::string EncryptionUtil::encryptAES(std::string_view plainText) {
  return encryptAES(plainText, deploymentKeyText());
}

std::string EncryptionUtil::decryptAES(std::string_view base64Text) {
  return decryptAES(base64Text, deploymentKeyText());
}

std::string EncryptionUtil::encryptAES(std::string_view plainText, std::string_view keyText) {
  try {
    std::string key = keyBytes(keyText);
    unsigned char iv[kBlock];
    // A new IV on each call makes two encryptions of the same text differ.
    if (RAND_bytes(iv, sizeof iv) != 1) throw InnerError("secure random source failed");
    std::string cipher = runCtr(pad(text_codec::utf8Lenient(plainText)), key, iv);
    std::string out(reinterpret_cast<const char*>(iv), kBlock);
    out += cipher;
    return text_codec::base64Encode(out);
  } catch (const std::exception& e) {
    throw EncryptionError(std::string("Encryption failed: ") + e.what());
  }
}

std::string EncryptionUtil::decryptAES(std::string_view base64Text, std::string_view keyText) {
  try {
    auto data = text_codec::base64Decode(base64Text);
    if (!data) throw std::runtime_error("FormatException: Invalid Base64 text");
    // Exactly 16 bytes passes here but leaves no cipher bytes, and unpad then rejects the empty
    // result.
    if (data->size() < kBlock) throw InnerError("Invalid encrypted data");
    std::string key = keyBytes(keyText);
    auto* iv = reinterpret_cast<const unsigned char*>(data->data());
    std::string plain = unpad(runCtr(std::string_view(*data).substr(kBlock), key, iv));
    return text_codec::utf8Lenient(plain);
  } catch (const std::exception& e) {
    throw EncryptionError(std::string("Decryption failed: ") + e.what());
  }
}

}  // namespace corvelo
