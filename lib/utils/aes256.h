#pragma once
// AES-256-CBC with a zero IV and PKCS#7 padding, as Base64 text. Deterministic on purpose: the
// encrypted settings and the pairing code compare and decode these texts elsewhere.

#include <array>
#include <string>
#include <string_view>

namespace corvelo {

class AES256 {
 public:
  // Never raise: a failure prints one "Encryption error: " / "Decryption error: " line on
  // standard output and gives "".
  static std::string encryptToBase64(std::string_view keyText, std::string_view plainText);
  static std::string decryptFromBase64(std::string_view keyText, std::string_view base64Text);

 private:
  using Key = std::array<unsigned char, 32>;
  // The key text's UTF-8 bytes, cut or zero-padded to 32 bytes.
  static Key _prepareKey(std::string_view keyText);
  static std::string _aesEncrypt(std::string_view bytes, std::string_view keyText);
  static std::string _aesDecrypt(std::string_view bytes, std::string_view keyText);
};

}  // namespace corvelo
