/*
 * Tests decryptAnonKey on text made by xorCrypt with the key text and then base64-encoded. Every
 * sample key comes back unchanged, including the empty, non-ASCII and 100-character ones, and one
 * fixed scrambled text yields a known key. Bad base64, misplaced padding, a one-character input,
 * an empty key text, or bytes that do not decode to UTF-8 all return the text invalid_key rather
 * than raising.
 */
#include <gtest/gtest.h>

#include "lib/services/backend/anon_key.h"
#include "lib/utils/text_codec.h"

namespace corvelo {
namespace {

const std::string kKeyText = "Kx7pQ2vN9sLd4RfT8gHw3ZbY6mC";

TEST(AnonKey, ScrambleRoundTrips) {
  for (const std::string& key : {std::string("corvelo-public-anon-key-v1"), std::string(),
                                 std::string("ключ-ü"), std::string(100, 'k')}) {
    std::string scrambled = text_codec::base64Encode(xorCrypt(key, kKeyText));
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
      {text_codec::base64Encode(xorCrypt("ok", kKeyText)), ""},
      // Bytes that XOR back to something that is not UTF-8.
      {text_codec::base64Encode(xorCrypt(std::string("\xff\xfe", 2), kKeyText)), kKeyText},
  };
  for (const auto& c : cases) EXPECT_EQ(decryptAnonKey(c.scrambled, c.keyText), "invalid_key");
}

}  // namespace
}  // namespace corvelo
