/*
 * Tests EncryptionUtil's AES format: base64 of a random 16-byte IV followed by AES-256-CTR over
 * PKCS#7-padded text. The openssl command line serves as an independent reference, both to build
 * the expected ciphertext and to make input that decryptAES must read. Other tests cover the
 * sizes, the fresh IV per call, the replacement of invalid UTF-8 after decryption, and the wording
 * of failures.
 */
#include "lib/utils/encryption_util.h"

#include <gtest/gtest.h>

#include "lib/utils/text_codec.h"
#include "openssl_cli.h"

namespace corvelo {
namespace {

// Only the first 32 characters are used as the AES-256 key, as the openssl calls show with
// substr(0, 32). The two characters after them play no part.
const std::string kKeyText = "0123456789abcdefghijklmnopqrstuvWX";  // 34 characters

// Returns the EncryptionError message, or "(no error)" when nothing is thrown. Any other exception
// type passes through to the test.
std::string errorOf(auto&& fn) {
  try {
    fn();
  } catch (const EncryptionError& e) {
    return e.what();
  }
  return "(no error)";
}

// Always adds 1 to 16 bytes. For example, 5 bytes get 11 bytes of value 11, and 16 bytes get a
// whole block of value 16.
std::string pkcs7(std::string bytes) {
  size_t n = 16 - bytes.size() % 16;
  bytes.append(n, static_cast<char>(n));
  return bytes;
}

TEST(EncryptionUtil, OutputIsIvThenCtrOfPaddedTextAsOpensslComputesIt) {
  std::string plain = "a model list that spans several sixteen-byte blocks, ünïcode included";
  std::string out = EncryptionUtil::encryptAES(plain, kKeyText);
  auto bytes = text_codec::base64Decode(out);
  ASSERT_TRUE(bytes);
  std::string iv = bytes->substr(0, 16);
  std::string reference =
      testing::opensslEnc({"-aes-256-ctr", "-K", testing::toHex(kKeyText.substr(0, 32)), "-iv",
                           testing::toHex(iv), "-nosalt", "-nopad"},
                          pkcs7(plain));
  EXPECT_EQ(bytes->substr(16), reference);
  EXPECT_EQ(EncryptionUtil::decryptAES(out, kKeyText), plain);
}

TEST(EncryptionUtil, CounterCarriesAcrossAllSixteenBytes) {
  // An IV whose low 64 bits are all ones: the second block's counter carries into the high half.
  std::string iv(8, '\x01');
  // 40 bytes pad to 48, which makes three blocks. The second block's counter wraps the low half to
  // zero, so the decryption must match openssl's full 128-bit increment.
  iv += std::string(8, '\xFF');
  std::string plain(40, 'c');
  std::string cipher =
      testing::opensslEnc({"-aes-256-ctr", "-K", testing::toHex(kKeyText.substr(0, 32)), "-iv",
                           testing::toHex(iv), "-nosalt", "-nopad"},
                          pkcs7(plain));
  EXPECT_EQ(EncryptionUtil::decryptAES(text_codec::base64Encode(iv + cipher), kKeyText), plain);
}

TEST(EncryptionUtil, FreshIvEveryTimeAndSizes) {
  auto a = EncryptionUtil::encryptAES("same", kKeyText);
  auto b = EncryptionUtil::encryptAES("same", kKeyText);
  EXPECT_NE(a, b);
  EXPECT_EQ(EncryptionUtil::decryptAES(a, kKeyText), "same");
  EXPECT_EQ(EncryptionUtil::decryptAES(b, kKeyText), "same");
  // An empty text still gets a full padding block: 16 IV bytes plus 16 make 32 bytes, which is 44
  // base64 characters. Sixteen bytes of text take a second block: 16 plus 32 make 48.
  EXPECT_EQ(EncryptionUtil::encryptAES("", kKeyText).size(), 44u);
  EXPECT_EQ(
      text_codec::base64Decode(EncryptionUtil::encryptAES(std::string(16, 'x'), kKeyText))->size(),
      48u);
}

TEST(EncryptionUtil, DeploymentKeyRoundTrips) {
  // The one-argument overloads use the deployment key, so this only shows the two directions agree
  // with each other.
  EXPECT_EQ(EncryptionUtil::decryptAES(EncryptionUtil::encryptAES("[{\"id\":\"m\"}]")),
            "[{\"id\":\"m\"}]");
}

TEST(EncryptionUtil, MalformedPlainBytesDecodeWithReplacement) {
  std::string iv(16, '\x07');
  std::string cipher =
      testing::opensslEnc({"-aes-256-ctr", "-K", testing::toHex(kKeyText.substr(0, 32)), "-iv",
                           testing::toHex(iv), "-nosalt", "-nopad"},
                          pkcs7("ok \xFF end"));
  // The lone 0xFF byte in the decrypted text becomes a replacement sequence instead of causing a
  // failure.
  EXPECT_EQ(EncryptionUtil::decryptAES(text_codec::base64Encode(iv + cipher), kKeyText),
            "ok \xEF\xBF\xBD end");
}

TEST(EncryptionUtil, FailureMessages) {
  std::string fifteen = text_codec::base64Encode(std::string(15, 'a'));
  std::string sixteen = text_codec::base64Encode(std::string(16, 'a'));
  // Fifteen bytes cannot even hold the IV, which gives this specific message.
  EXPECT_EQ(errorOf([&] { EncryptionUtil::decryptAES(fifteen, kKeyText); }),
            "Decryption failed: Exception: Invalid encrypted data");
  // Sixteen bytes hold an IV but no block. This still fails with the common prefix, but not with
  // the too-short message.
  std::string noBlock = errorOf([&] { EncryptionUtil::decryptAES(sixteen, kKeyText); });
  EXPECT_EQ(noBlock.rfind("Decryption failed: ", 0), 0u) << noBlock;
  EXPECT_NE(noBlock, "Decryption failed: Exception: Invalid encrypted data");

  // Text encrypted under another key must not decrypt, and neither must text that is not base64.
  std::string other = EncryptionUtil::encryptAES("text", "ZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZ");
  EXPECT_EQ(
      errorOf([&] { EncryptionUtil::decryptAES(other, kKeyText); }).rfind("Decryption failed: ", 0),
      0u);
  EXPECT_EQ(
      errorOf([&] { EncryptionUtil::decryptAES("***", kKeyText); }).rfind("Decryption failed: ", 0),
      0u);

  // A key shorter than 32 characters fails with a RangeError in both directions.
  std::string shortKey = errorOf([&] { EncryptionUtil::encryptAES("x", "too short"); });
  EXPECT_EQ(shortKey.rfind("Encryption failed: RangeError", 0), 0u) << shortKey;
  shortKey = errorOf([&] {
    EncryptionUtil::decryptAES(text_codec::base64Encode(std::string(32, 'a')), "too short");
  });
  EXPECT_EQ(shortKey.rfind("Decryption failed: RangeError", 0), 0u) << shortKey;
}

}  // namespace
}  // namespace corvelo
