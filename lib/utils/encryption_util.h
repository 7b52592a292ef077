#pragma once
// AES-256 in counter mode with a fresh random IV in front of the output, for the stored model
// lists. The key text is the deployment's "modelListKeyText"; every build that must read the
// stored lists has to ship the same one.

#include <stdexcept>
#include <string>
#include <string_view>

namespace corvelo {

// Raised by EncryptionUtil; what() is the whole message ("Decryption failed: ...").
class EncryptionError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class EncryptionUtil {
 public:
  static std::string encryptAES(std::string_view plainText);
  static std::string decryptAES(std::string_view base64Text);

  // The same under a given key text (its first 32 characters are the key).
  static std::string encryptAES(std::string_view plainText, std::string_view keyText);
  static std::string decryptAES(std::string_view base64Text, std::string_view keyText);
};

}  // namespace corvelo
