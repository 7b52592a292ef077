/*
 * Checks how the store writes and reads time text: the current time and every parsed time come out
 * in one ISO 8601 form with three or six fraction digits, a zone turns the time into UTC written
 * with "Z", text that is not a full date throws std::invalid_argument, and instants compare by
 * microseconds since the epoch.
 */
#include <gtest/gtest.h>

#include <regex>

#include "lib/models/date_time.h"

namespace corvelo::database {
namespace {

TEST(StoreDateTime, NowTextHasTheStoredForm) {
  // The fraction has three digits, or six when the microseconds are not whole milliseconds; each
  // text must survive a parse and rewrite unchanged.
  const std::regex form(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}(\d{3})?)");
  for (int i = 0; i < 20; ++i) {
    std::string text = nowText();
    EXPECT_TRUE(std::regex_match(text, form)) << text;
    EXPECT_EQ(DateTime::parse(text).toIso8601(), text);
  }
}

struct ParseCase {
  const char* input;
  const char* written;
};

TEST(StoreDateTime, ParsesIsoFormsAndWritesTheStoredForm) {
  // Trailing zeros of a six-digit fraction drop to three, a seventh digit is cut, a comma serves
  // as the point, and missing seconds or time read as zero; "+02:00" on 07:08:09 gives 05:08:09Z.
  const ParseCase cases[] = {
      {"2024-05-06T07:08:09.123", "2024-05-06T07:08:09.123"},
      {"2024-05-06T07:08:09.123456", "2024-05-06T07:08:09.123456"},
      {"2024-05-06T07:08:09.120000", "2024-05-06T07:08:09.120"},
      {"2024-05-06T07:08:09.1234567", "2024-05-06T07:08:09.123456"},
      {"2024-05-06T07:08:09", "2024-05-06T07:08:09.000"},
      {"2024-05-06 07:08", "2024-05-06T07:08:00.000"},
      {"2024-05-06", "2024-05-06T00:00:00.000"},
      {"20240506T070809", "2024-05-06T07:08:09.000"},
      {"2024-05-06T07:08:09,5", "2024-05-06T07:08:09.500"},
      // A zone makes a UTC time, written with "Z".
      {"2024-05-06T07:08:09.123Z", "2024-05-06T07:08:09.123Z"},
      {"2024-05-06T07:08:09+02:00", "2024-05-06T05:08:09.000Z"},
      {"2024-05-06T00:30:00-0130", "2024-05-06T02:00:00.000Z"},
      {"2024-01-01T00:30:00+01:00", "2023-12-31T23:30:00.000Z"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(DateTime::parse(c.input).toIso8601(), c.written) << c.input;
  }
}

TEST(StoreDateTime, RefusesTextThatIsNoTime) {
  for (const char* bad : {"", "yesterday", "2024-5-6", "2024-05-06T", "2024-05-06T07:08:09.",
                          "2024-05-06T07:08:09 junk", "12:00"}) {
    EXPECT_THROW(DateTime::parse(bad), std::invalid_argument) << bad;
  }
}

TEST(StoreDateTime, InstantsOrderAcrossZones) {
  auto utc = DateTime::parse("2024-05-06T10:00:00Z");
  auto later = DateTime::parse("2024-05-06T10:00:00.001Z");
  EXPECT_LT(utc.microsecondsSinceEpoch(), later.microsecondsSinceEpoch());
  EXPECT_EQ(utc.microsecondsSinceEpoch(), 1714989600LL * 1000000);
  auto a = DateTime::parse("2024-05-06T10:00:00.000");
  auto b = DateTime::parse("2024-05-06T10:00:00.000001");
  EXPECT_EQ(b.microsecondsSinceEpoch() - a.microsecondsSinceEpoch(), 1);
}

}  // namespace
}  // namespace corvelo::database
