/*
 * Checks decodeStoredJson, which reads the stored JSON text of conversation messages, against
 * nlohmann's own parser. One test runs many well-formed and malformed inputs through both. It
 * requires the same verdict, the same value and, for ordered_json, the same key order in dump(),
 * and also checks decodeJsonText with plain nlohmann::json. The other test uses nesting far deeper
 * than the comparison feeds the library parser. It requires the decoder to accept balanced
 * brackets and to refuse the input when one close is missing.
 */
#include <gtest/gtest.h>

#include <string>

#include <nlohmann/json.hpp>

#include "lib/services/database/messages_decoding.h"

namespace corvelo::database {
namespace {

// Stored containers of every shape a notebook may hold, decoded as nlohmann's parser decodes
// them: the same value, the same key order, the same refusals.
TEST(StoredMessagesDecoding, GivesWhatTheJsonParserGives) {
  // 3 << 20 is 3 * 1048576 = 3145728 bytes, a single string far larger than the messages of the
  // other cases.
  const std::string longAnswer(3 << 20, 'x');
  // 5000 levels is the depth at which the library parser is compared; ReadsAnyDepthOfNesting goes
  // further with the decoder alone.
  const std::string deep = std::string(5000, '[') + std::string(5000, ']');
  struct Case {
    const char* name;
    std::string text;
  };
  const Case cases[] = {
      {"a conversation",
       R"([{"role":"user","content":"hi","timestamp":1},{"role":"assistant","content":"hello",)"
       R"("model":"m","modelName":"M","error":false,"timestamp":2}])"},
      {"a long answer", R"([{"role":"assistant","content":")" + longAnswer + R"("}])"},
      {"keys out of order", R"([{"z":1,"content":"c","a":2,"role":"user"}])"},
      {"a key given twice", R"([{"role":"user","content":"first","role":"system"}])"},
      {"nested values", R"([{"content":{"parts":[1,{"b":[true,null]},"t"]},"x":[[],{}]}])"},
      {"numbers", R"([0,-1,18446744073709551615,9223372036854775807,-9223372036854775808,1.5,)"
                  R"(-2e-3,1e999,12345678901234567890123])"},
      {"escapes", R"(["\u00e9\ud83d\ude00\n\t\"\\\/\u0000"])"},
      {"text as it is", "[\"你好 Grüße 😀\"]"},
      {"white space", " \n\t[ { \"role\" : \"user\" } ] \r\n"},
      {"deep nesting", deep},
      {"not an array", R"({"role":"user"})"},
      {"a bare value", "42"},
      {"empty", ""},
      {"cut short", R"([{"role":"user","content":"hi)"},
      {"trailing text", "[] []"},
      {"invalid UTF-8", "[\"\xc3\x28\"]"},
      {"a NUL byte", std::string("[\"a\0b\"]", 7)},
      {"a lone surrogate", R"(["\ud800"])"},
      {"a comment", "[1 /* no */]"},
      {"a trailing comma", "[1,]"},
      {"a byte order mark", "\xEF\xBB\xBF[1]"},
      {"half a byte order mark", "\xEF\xBB[1]"},
      {"text after a NUL byte", std::string("[1]\0 garbage", 12)},
      {"a NUL byte first", std::string("\0[1]", 4)},
      {"signed zeros and exponents", "[-0,0e0,-0.0E+1,1E-2]"},
      {"a leading zero", "[01]"},
      {"a bare point", "[1.]"},
      {"a bare exponent", "[1e]"},
      {"a bare minus", "[-]"},
      {"bad hex", R"(["\u12G4"])"},
      {"a low surrogate alone", R"(["\udc00"])"},
      {"a pair in lower case", R"(["\ud83d\ude00"])"},
      {"a high surrogate and a letter", R"(["\ud83dx"])"},
      {"an unknown escape", R"(["\x"])"},
      {"overlong sequences", "[\"\xC0\x80\", \"\xE0\x80\x80\"]"},
      {"an encoded surrogate", "[\"\xED\xA0\x80\"]"},
      {"past the last code point", "[\"\xF4\x90\x80\x80\"]"},
      {"the last code point", "[\"\xF4\x8F\xBF\xBF\xEF\xBF\xBF\xED\x9F\xBF\"]"},
      {"a lead byte at the end", "[\"\xE4\xBD\""},
      {"DEL and a tab", "[\"\x7F\", \"\t\"]"},
      {"a key that is no text", "[{1:2}]"},
      {"a missing colon", R"([{"a" 1}])"},
      {"literals", "[true,false,null,tru]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The third argument false makes parse return a discarded value instead of throwing, which is
    // the refusal the decoder must match.
    const auto parsed = nlohmann::ordered_json::parse(c.text, nullptr, false);
    const auto decoded = decodeStoredJson(c.text);
    // ASSERT ends the case on a differing verdict, since comparing a value with a discarded one
    // would tell nothing more.
    ASSERT_EQ(decoded.is_discarded(), parsed.is_discarded());
    if (parsed.is_discarded()) continue;
    EXPECT_EQ(decoded, parsed);
    // dump() writes ordered_json keys in stored order, so comparing the texts pins insertion order
    // as well as content.
    EXPECT_EQ(decoded.dump(), parsed.dump()) << "the same keys in the same order";
    // decodeJsonText with plain nlohmann::json, whose objects are keyed by std::map, must also
    // match that type's parser on each accepted case.
    const auto plain = decodeJsonText<nlohmann::json>(c.text);
    EXPECT_EQ(plain, nlohmann::json::parse(c.text, nullptr, false));
  }
}

// Nesting of any depth is read without deepening the stack (the comparison above would).
TEST(StoredMessagesDecoding, ReadsAnyDepthOfNesting) {
  // 200000 opening brackets followed by as many closes make one array nested 200000 deep.
  const size_t depth = 200000;
  const auto decoded = decodeStoredJson(std::string(depth, '[') + std::string(depth, ']'));
  ASSERT_TRUE(decoded.is_array());
  EXPECT_TRUE(decoded.at(0).at(0).is_array());
  // One close fewer leaves the outermost array unfinished, which must give a discarded value.
  EXPECT_TRUE(decodeStoredJson(std::string(depth, '[') + std::string(depth - 1, ']')).is_discarded());
}

}  // namespace
}  // namespace corvelo::database
