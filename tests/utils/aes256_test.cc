/*
 * Checks AES256's Base64 encryption against the openssl command line, run as AES-256-CBC with a
 * given IV and no salt, in both directions. It also checks that every failed decryption gives
 * empty text and one line on stdout. The key text is cut or padded with NUL bytes to exactly 32
 * bytes, counted in bytes rather than characters, and paddedKeyHex builds the same key for
 * openssl.
 */
#include "lib/utils/aes256.h"

#include <gtest/gtest.h>

#include "lib/utils/text_codec.h"
#include "openssl_cli.h"

namespace corvelo {
namespace {

using ::testing::internal::CaptureStdout;
using ::testing::internal::GetCapturedStdout;

// openssl's -iv option takes hex, so 32 digits give the 16 bytes of one AES block.
const std::string kZeroIv(32, '0');

// Example: "short" is 5 bytes, so 27 NUL bytes follow and openssl gets 64 hex digits. A longer key
// keeps only its first 32 bytes.
std::string paddedKeyHex(const std::string& keyText) {
  std::string key = keyText.substr(0, 32);
  key.resize(32, '\0');
  return testing::toHex(key);
}

TEST(AES256, MatchesTheOpensslCommandLine) {
  struct Case {
    std::string key, plain;
  } cases[] = {
      {"4b1a9c03-machine-id-0d9e77aa41f2c8", "secret value"},
      {"", ""},
      {"short", std::string(16, 'x')},
      {"ключ-устройства-с-кириллицей-длинный", "多字节文本 and emoji 🇺🇸 ✓"},
      {"k", std::string(1000, 'z')},
  };
  for (const auto& c : cases) {
    // Each case is checked both ways: our ciphertext must equal openssl's, and openssl's
    // ciphertext must decrypt back to the plain text.
    std::string ours = AES256::encryptToBase64(c.key, c.plain);
    std::string reference = testing::opensslEnc(
        {"-aes-256-cbc", "-K", paddedKeyHex(c.key), "-iv", kZeroIv, "-nosalt", "-base64", "-A"},
        c.plain);
    EXPECT_EQ(ours, reference) << c.key;
    EXPECT_EQ(AES256::decryptFromBase64(c.key, reference), c.plain) << c.key;
  }
}

TEST(AES256, IsDeterministicAndSizedByBlocks) {
  EXPECT_EQ(AES256::encryptToBase64("k", "same"), AES256::encryptToBase64("k", "same"));
  // Padding fills the last block and adds a whole block when the text is already a multiple of 16.
  // Empty text becomes 16 bytes, or 24 Base64 characters; 16 bytes become 32, or 44 characters.
  EXPECT_EQ(AES256::encryptToBase64("k", "").size(), 24u);
  EXPECT_EQ(AES256::encryptToBase64("k", std::string(16, 'a')).size(), 44u);
}

TEST(AES256, KeyIsCutAndPaddedByBytes) {
  std::string base(32, 'q');
  EXPECT_EQ(AES256::encryptToBase64(base + "tail one", "v"),
            AES256::encryptToBase64(base + "другой", "v"));
  // An empty key is padded to 32 NUL bytes, so it encrypts like that key written out.
  EXPECT_EQ(AES256::encryptToBase64("", "v"), AES256::encryptToBase64(std::string(32, '\0'), "v"));
  // "é" is two bytes, so a cut after 31 ASCII characters splits it.
  std::string split = std::string(31, 'a') + "\xC3\xA9";
  // The literal's NUL byte ends the appended text, so the right-hand key is 31 'a' plus the byte
  // 0xC3. That is exactly the 32 bytes left when the two-byte letter is cut.
  EXPECT_EQ(AES256::encryptToBase64(split, "v"),
            AES256::encryptToBase64(std::string(31, 'a') + "\xC3\x00", "v"));
}

TEST(AES256, FailuresGiveEmptyTextAndOneLine) {
  std::string good = AES256::encryptToBase64("right key", "some longer plain text");
  // This ciphertext decrypts correctly, but its plain text is not valid UTF-8, so the rejection
  // has to come after a successful decryption.
  std::string validCipherBadUtf8 = testing::opensslEnc(
      {"-aes-256-cbc", "-K", paddedKeyHex("k"), "-iv", kZeroIv, "-nosalt", "-base64", "-A"},
      "bad \xFF utf8");
  struct Case {
    std::string key, input;
  } cases[] = {
      {"wrong key", good},
      {"right key", "not base64!"},
      {"right key", good.substr(0, 20) + "===="},  // not a whole number of blocks
      {"right key", ""},
      {"k", validCipherBadUtf8},
  };
  for (const auto& c : cases) {
    CaptureStdout();
    std::string result = AES256::decryptFromBase64(c.key, c.input);
    std::string out = GetCapturedStdout();
    EXPECT_EQ(result, "") << c.input;
    // Each failure prints exactly one line, starting with "Decryption error: ", on stdout.
    EXPECT_EQ(out.rfind("Decryption error: ", 0), 0u) << out;
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1) << out;
  }
}

}  // namespace
}  // namespace corvelo
