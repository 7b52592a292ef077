/*
 * Checks the MD5 hex helper against known digests, then the daily tokens built from it. The date
 * part of each token must be the UTC calendar day, whatever the local time zone.
 */
#include <gtest/gtest.h>

#include <chrono>

#include "lib/services/backend/daily_token.h"
#include "lib/services/backend/md5.h"

namespace corvelo {
namespace {

using namespace std::chrono;

// Builds an exact UTC instant from calendar fields, so the cases do not depend on the machine's
// zone.
sys_seconds utc(int y, unsigned m, unsigned d, int h, int min) {
  return sys_days{year{y} / month{m} / day{d}} + hours{h} + minutes{min};
}

TEST(Md5Hex, KnownDigestsInBothCases) {
  EXPECT_EQ(md5Hex(""), "d41d8cd98f00b204e9800998ecf8427e");
  EXPECT_EQ(md5Hex("abc"), "900150983cd24fb0d6963f7d28e17f72");
  EXPECT_EQ(md5Hex("abc", true), "900150983CD24FB0D6963F7D28E17F72");
}

TEST(DailyToken, DateDigitsAreTheUtcDay) {
  struct Case {
    sys_seconds at;
    const char* digits;
  } cases[] = {
      {utc(2025, 3, 7, 0, 0), "20250307"},
      {utc(2025, 3, 6, 23, 59), "20250306"},
      {utc(2025, 12, 31, 23, 59), "20251231"},
      {utc(2026, 1, 1, 0, 0), "20260101"},
      {utc(2024, 2, 29, 12, 0), "20240229"},
  };
  for (const auto& c : cases) EXPECT_EQ(utcDateDigits(c.at), c.digits);
}

TEST(DailyToken, RelayTokenHashesUserDeviceAndDate) {
  // 23:30 on 6 March at UTC-2 is 01:30 UTC on 7 March: the date part is already the 7th.
  auto at = utc(2025, 3, 7, 1, 30);
  // relayToken is the MD5 of user id, device id and the eight date digits, joined with no
  // separator.
  EXPECT_EQ(relayToken("u", "d", at), md5Hex("ud20250307"));
  EXPECT_EQ(relayToken("0", "machine", at), md5Hex("0machine20250307"));
  EXPECT_EQ(relayToken("u", "d", at).size(), 32u);
}

TEST(DailyToken, TokenChangesAtUtcMidnightWhateverTheLocalZone) {
  // The zone change holds for the whole process, so unsetenv and tzset below clear it again before
  // later tests.
  setenv("TZ", "America/Noronha", 1);  // UTC-2
  tzset();
  auto before = utc(2025, 3, 6, 23, 59) + seconds(59);
  auto after = before + seconds(1);
  EXPECT_EQ(relayToken("u", "d", before), md5Hex("ud20250306"));
  EXPECT_EQ(relayToken("u", "d", after), md5Hex("ud20250307"));
  EXPECT_EQ(deviceAccessToken("d", after), md5Hex("d20250307"));
  unsetenv("TZ");
  tzset();
}

}  // namespace
}  // namespace corvelo
