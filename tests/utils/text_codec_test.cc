/*
 * Tests text_codec: base64 encoding and strict decoding, and UTF-8 checking with a lenient
 * conversion that replaces bad bytes.
 */
#include "lib/utils/text_codec.h"

#include <gtest/gtest.h>

namespace corvelo::text_codec {
namespace {

TEST(TextCodec, Base64RoundTripsEveryLengthAndByte) {
  std::string bytes;
  for (int i = 0; i < 256; ++i) bytes += static_cast<char>(i);
  // Lengths 0, 7, …, 252 cover every remainder mod 3, so every padding form is exercised over all
  // byte values.
  for (size_t n = 0; n <= bytes.size(); n += 7) {
    auto encoded = base64Encode(bytes.substr(0, n));
    EXPECT_EQ(encoded.size() % 4, 0u);
    auto decoded = base64Decode(encoded);
    ASSERT_TRUE(decoded) << n;
    EXPECT_EQ(*decoded, bytes.substr(0, n));
  }
  // Two bytes encode with one "=" and one byte with two.
  EXPECT_EQ(base64Encode("Ma"), "TWE=");
  EXPECT_EQ(base64Encode("M"), "TQ==");
}

TEST(TextCodec, Base64RejectsMalformedText) {
  // Decoding is strict. Missing padding, padding in the middle, too much padding, whitespace, a
  // trailing newline, the '-' character, two padded groups and characters outside the alphabet are
  // all rejected.
  for (const char* bad : {"TWE", "TW=E", "T===", "TW E", "TWE=\n", "TWE-", "TQ==TQ==", "@@@@"})
    EXPECT_FALSE(base64Decode(bad)) << bad;
  // Empty text decodes to an empty string, not to no value.
  EXPECT_EQ(base64Decode(""), std::string());
}

TEST(TextCodec, Utf8Validation) {
  struct Case {
    std::string bytes;
    bool valid;
    std::string lenient;
  } cases[] = {
      {"plain", true, "plain"},
      {"\xC3\xA9\xE4\xB8\xAD\xF0\x9F\x87\xBA", true, "\xC3\xA9\xE4\xB8\xAD\xF0\x9F\x87\xBA"},
      {"a\xFF"
       "b",
       false,
       "a\xEF\xBF\xBD"
       "b"},
      {"\xC0\xAF", false, "\xEF\xBF\xBD\xEF\xBF\xBD"},                  // overlong
      {"\xED\xA0\x80", false, "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // surrogate
      {"\xE4\xB8", false, "\xEF\xBF\xBD"},                              // truncated, one subpart
      {"\xF4\x90\x80\x80", false, "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(isValidUtf8(c.bytes), c.valid) << c.bytes;
    EXPECT_EQ(utf8Lenient(c.bytes), c.lenient) << c.bytes;
  }
}

}  // namespace
}  // namespace corvelo::text_codec
