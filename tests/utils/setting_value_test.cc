/*
 * Tables of stored SettingValue variants, each checked against how asInt, asBool and asText read
 * it. Each failure is labelled with the value's text form.
 */
#include "lib/utils/setting_value.h"

#include <gtest/gtest.h>

namespace corvelo::setting_value {
namespace {

// Shorthand for the cases where a reading must give no value.
const std::nullopt_t none = std::nullopt;

TEST(SettingValue, IntReadingLeniency) {
  struct Case {
    SettingValue stored;
    std::optional<int64_t> expected;
  } cases[] = {
      {int64_t{42}, 42},
      {std::string("42"), 42},
      {std::string("  42\t\n"), 42},
      {std::string("\xC2\xA0"
                   "42\xE2\x80\x83"),
       42},  // Unicode spaces around it
      {std::string("-17"), -17},
      {std::string("+8"), 8},
      {std::string("0x1F"), 31},
      {std::string("-0x10"), -16},
      {std::string("0X1f"), 31},
      {std::string("4.2"), none},
      {std::string("0x"), none},
      {std::string(""), none},
      {std::string("12abc"), none},
      {std::string("1 2"), none},
      {std::string("9223372036854775807"), INT64_MAX},
      {std::string("-9223372036854775808"), INT64_MIN},
      {std::string("9223372036854775808"), none},
      {4.9, 4},
      {-4.9, -4},
      {1e300, none},
      {true, none},
      {StringList{"1"}, none},
  };
  for (const auto& c : cases) EXPECT_EQ(asInt(c.stored), c.expected) << asText(c.stored);
}

TEST(SettingValue, BoolReadingLeniency) {
  struct Case {
    SettingValue stored;
    std::optional<bool> expected;
  } cases[] = {
      {true, true},
      {false, false},
      {std::string("TRUE"), true},
      {std::string("True"), true},
      {std::string("true"), true},
      {std::string("1"), false},
      {std::string("yes"), false},
      {std::string(" true"), false},
      {std::string("false"), false},
      {int64_t{0}, false},
      {int64_t{7}, true},
      {int64_t{-1}, true},
      {1.0, none},
      {StringList{}, none},
  };
  for (const auto& c : cases) EXPECT_EQ(asBool(c.stored), c.expected) << asText(c.stored);
}

TEST(SettingValue, TextForms) {
  struct Case {
    SettingValue stored;
    std::string expected;
  } cases[] = {
      {true, "true"},
      {false, "false"},
      {int64_t{-12}, "-12"},
      {std::string("as is"), "as is"},
      {StringList{"a", "b c"}, "[a, b c]"},
      {StringList{}, "[]"},
      {4.0, "4.0"},
      {0.1, "0.1"},
      {-2.5, "-2.5"},
      {1e21, "1e+21"},
      {1e20, "100000000000000000000.0"},
      {123456.789, "123456.789"},
      {1.25e-7, "1.25e-7"},
      {0.000001, "0.000001"},
      {1.5e300, "1.5e+300"},
      {0.0, "0.0"},
      {-0.0, "-0.0"},
  };
  for (const auto& c : cases) EXPECT_EQ(asText(c.stored), c.expected);
}

}  // namespace
}  // namespace corvelo::setting_value
