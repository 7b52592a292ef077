#include <gtest/gtest.h>

#include <string>

#include <nlohmann/json.hpp>

#include "lib/services/database/messages_decoding.h"

namespace corvelo::database {
namespace {

// Stored containers of every shape a notebook may hold, decoded as nlohmann's parser decodes
// them: the same value, the same key order, the same refusals.
TEST(StoredMessagesDecoding, GivesWhatTheJsonParserGives) {
  const std::string longAnswer(3 << 20, 'x');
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
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto parsed = nlohmann::ordered_json::parse(c.text, nullptr, false);
    const auto decoded = decodeStoredJson(c.text);
    ASSERT_EQ(decoded.is_discarded(), parsed.is_discarded());
    if (parsed.is_discarded()) continue;
    EXPECT_EQ(decoded, parsed);
    EXPECT_EQ(decoded.dump(), parsed.dump()) << "the same keys in the same order";
    const auto plain = decodeJsonText<nlohmann::json>(c.text);
    EXPECT_EQ(plain, nlohmann::json::parse(c.text, nullptr, false));
  }
}

}  // namespace
}  // namespace corvelo::database
