/*
 * Checks the start token. The plaintext is the identity, a dash and the local time as 14 digits,
 * capped at 127 bytes. It is SM4-ECB enciphered with zero padding up to whole 16-byte blocks, then
 * zero bytes follow up to plaintext length plus 32. The result is written as lowercase two-digit
 * hex bytes joined by commas. Tests decipher with OpenSSL rather than the code under test. Keys
 * are 32 hex digits, read case-insensitively from the "startTokenKey" field of the file named by
 * CORVELO_DEPLOYMENT.
 */
#include "runner/start_token.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cstdlib>
#include <ctime>
#include <regex>
#include <stdexcept>
#include <vector>

#include "fixtures/temp_dir.h"
#include "process_test_support.h"

namespace {

// Any well-formed key serves here, since each test deciphers with the same key it enciphered with.
const char* kKeyHex = "c9c5301b00e1fddf2b1ddc8dc49a61ef";

std::time_t localTime(int year, int month, int day, int hour, int minute, int second) {
  std::tm fields{};
  fields.tm_year = year - 1900;
  fields.tm_mon = month - 1;
  fields.tm_mday = day;
  fields.tm_hour = hour;
  fields.tm_min = minute;
  fields.tm_sec = second;
  // With -1, mktime works out daylight saving itself, so the result matches the local time the
  // plaintext formats.
  fields.tm_isdst = -1;
  return std::mktime(&fields);
}

std::vector<unsigned char> tokenBytes(const std::string& token) {
  std::vector<unsigned char> bytes;
  // Each byte occupies three characters, two hex digits and a comma, so two are read and the comma
  // is skipped.
  for (size_t i = 0; i < token.size(); i += 3) {
    bytes.push_back(static_cast<unsigned char>(std::stoi(token.substr(i, 2), nullptr, 16)));
  }
  return bytes;
}

// Deciphers with OpenSSL, independently of the cipher under test.
std::string decipher(const StartTokenKey& key, const std::vector<unsigned char>& blocks) {
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  std::vector<unsigned char> out(blocks.size() + 16);
  int written = 0;
  int tail = 0;
  EVP_DecryptInit_ex(ctx, EVP_sm4_ecb(), nullptr, key.data(), nullptr);
  EVP_CIPHER_CTX_set_padding(ctx, 0);
  EVP_DecryptUpdate(ctx, out.data(), &written, blocks.data(), int(blocks.size()));
  EVP_DecryptFinal_ex(ctx, out.data() + written, &tail);
  EVP_CIPHER_CTX_free(ctx);
  out.resize(size_t(written + tail));
  return std::string(out.begin(), out.end());
}

}  // namespace

TEST(StartToken, PlaintextIsIdentityDashAndFourteenDigitsOfLocalTime) {
  EXPECT_EQ(startTokenPlaintext("0000", localTime(2026, 3, 7, 9, 5, 1)), "0000-20260307090501");
  EXPECT_EQ(startTokenPlaintext("", localTime(1999, 12, 31, 23, 59, 59)), "-19991231235959");
}

TEST(StartToken, LengthsAndZeroTailFollowThePlaintextLength) {
  const auto key = parseStartTokenKey(kKeyHex);
  const std::time_t when = localTime(2026, 12, 15, 18, 30, 0);
  struct Case {
    std::string id;
    size_t tokenLength;
    size_t cipherBytes;
  };
  for (const Case& c : {Case{"0000", 152, 32}, Case{std::string(17, 'u'), 191, 32},
                        Case{std::string(18, 'u'), 194, 48}, Case{"abc", 149, 32}}) {
    const std::string token = makeStartToken(c.id, when, key);
    EXPECT_EQ(token.size(), c.tokenLength) << c.id;
    EXPECT_TRUE(std::regex_match(token, std::regex("[0-9a-f]{2}(,[0-9a-f]{2})*"))) << token;
    auto bytes = tokenBytes(token);
    // The identity, a dash and 14 digits.
    const size_t n = c.id.size() + 15;
    ASSERT_EQ(bytes.size(), n + 32);
    // Everything after the enciphered blocks is zero.
    for (size_t i = c.cipherBytes; i < bytes.size(); ++i) EXPECT_EQ(bytes[i], 0) << i;
    std::vector<unsigned char> blocks(bytes.begin(), bytes.begin() + long(c.cipherBytes));
    std::string plain = decipher(key, blocks);
    EXPECT_EQ(plain.substr(0, n), startTokenPlaintext(c.id, when));
    // The padding inside the last block was zeros before enciphering.
    EXPECT_EQ(plain.substr(n), std::string(c.cipherBytes - n, '\0'));
  }
}

TEST(StartToken, SameSecondSameTokenNextSecondAnother) {
  const auto key = parseStartTokenKey(kKeyHex);
  const std::time_t when = localTime(2026, 12, 15, 23, 59, 59);
  // The token depends only on the identity, the second and the key, so equal inputs give equal
  // tokens.
  EXPECT_EQ(makeStartToken("0000", when, key), makeStartToken("0000", when, key));
  EXPECT_NE(makeStartToken("0000", when, key), makeStartToken("0000", when + 1, key));
}

TEST(StartToken, OverlongIdentityIsCutToFitTheArea) {
  const auto key = parseStartTokenKey(kKeyHex);
  const std::time_t when = localTime(2026, 1, 2, 3, 4, 5);
  const std::string plain = startTokenPlaintext(std::string(300, 'x'), when);
  EXPECT_EQ(plain.size(), 127u);
  // The 127-byte plaintext plus 32 bytes gives 159, so 3×159−1 = 476 characters.
  EXPECT_EQ(makeStartToken(std::string(300, 'x'), when, key).size(), 3u * (127 + 32) - 1);
}

TEST(StartToken, KeyComesFromTheDeploymentFile) {
  corvelo::testing::TempDir dir;
  dir.write("deployment.json", "{\n  \"startTokenKey\": \"00112233445566778899aabbccddeeff\"\n}\n");
  setenv("CORVELO_DEPLOYMENT", (dir / "deployment.json").c_str(), 1);
  const auto key = readStartTokenKey();
  // Upper-case hex parses to the same key as lower case.
  EXPECT_EQ(key, parseStartTokenKey("00112233445566778899AABBCCDDEEFF"));
  EXPECT_NE(key, parseStartTokenKey(kKeyHex));

  dir.write("deployment.json", "{\"other\": \"x\"}");
  // A missing field, a short key, text that is not JSON and a missing file are all refused with
  // runtime_error.
  EXPECT_THROW(readStartTokenKey(), std::runtime_error);
  dir.write("deployment.json", "{\"startTokenKey\": \"0011\"}");
  EXPECT_THROW(readStartTokenKey(), std::runtime_error);
  dir.write("deployment.json", "not json");
  EXPECT_THROW(readStartTokenKey(), std::runtime_error);
  setenv("CORVELO_DEPLOYMENT", (dir / "missing.json").c_str(), 1);
  EXPECT_THROW(readStartTokenKey(), std::runtime_error);
  // Restores the repository file for tests that run after this one.
  process_test::useRepositoryDeployment();
}

TEST(StartToken, MalformedKeysAreRefused) {
  for (const char* hex :
       {"", "0123", "zz112233445566778899aabbccddeeff", "00112233445566778899aabbccddeeff00"}) {
    EXPECT_THROW(parseStartTokenKey(hex), std::runtime_error) << hex;
  }
}
