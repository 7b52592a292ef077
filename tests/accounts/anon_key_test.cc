#include <gtest/gtest.h>

#include "lib/services/backend/anon_key.h"

namespace corvelo {
namespace {

const std::string kKeyText = "Kx7pQ2vN9sLd4RfT8gHw3ZbY6mC";

TEST(AnonKey, ScrambleRoundTrips) {
  for (const std::string& key : {std::string("corvelo-public-anon-key-v1"), std::string(),
                                 std::string("ключ-ü"), std::string(100, 'k')}) {
    std::string scrambled = base64Encode(xorCrypt(key, kKeyText));
    EXPECT_EQ(decryptAnonKey(scrambled, kKeyText), key);
  }
}

TEST(AnonKey, KnownScrambledText) {
  EXPECT_EQ(decryptAnonKey("KBdFBjReGWNJBi4IXTFLNVYIJlpYPxt0QFw=", kKeyText),
            "corvelo-public-anon-key-v1");
}

TEST(AnonKey, FailuresGiveInvalidKey) {
  struct Case {
    std::string scrambled, keyText;
  } cases[] = {
      {"not base64!", kKeyText},
      {"QUJD=", kKeyText},  // padding in the wrong place
      {"A", kKeyText},
      {base64Encode(xorCrypt("ok", kKeyText)), ""},
      // Bytes that XOR back to something that is not UTF-8.
      {base64Encode(xorCrypt(std::string("\xff\xfe", 2), kKeyText)), kKeyText},
  };
  for (const auto& c : cases) EXPECT_EQ(decryptAnonKey(c.scrambled, c.keyText), "invalid_key");
}

TEST(Base64, StrictDecoding) {
  EXPECT_EQ(base64Decode("QUJD"), "ABC");
  EXPECT_EQ(base64Decode("QUI="), "AB");
  EXPECT_EQ(base64Decode("QUI"), "AB");
  EXPECT_EQ(base64Decode("QQ=="), "A");
  EXPECT_EQ(base64Decode(""), "");
  EXPECT_FALSE(base64Decode("QU JD"));
  EXPECT_FALSE(base64Decode("Q==="));
  EXPECT_EQ(base64Encode("A"), "QQ==");
  EXPECT_EQ(base64Encode("AB"), "QUI=");
}

TEST(Utf8, Validation) {
  EXPECT_TRUE(isValidUtf8("plain"));
  EXPECT_TRUE(isValidUtf8("ü€𝄞"));
  EXPECT_FALSE(isValidUtf8("\xc3"));
  EXPECT_FALSE(isValidUtf8("\xc0\xaf"));      // overlong
  EXPECT_FALSE(isValidUtf8("\xed\xa0\x80"));  // surrogate
}

}  // namespace
}  // namespace corvelo
