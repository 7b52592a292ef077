/*
 * Derives day-bound tokens, each the MD5 hex of its ids followed by the UTC date digits. The same
 * inputs give the same token for the whole UTC day and a new one after midnight UTC.
 */
#include "lib/services/backend/daily_token.h"

#include <cstdio>

#include "lib/core/async/scheduler.h"
#include "lib/services/backend/md5.h"

namespace corvelo {

WallClock schedulerWallClock() {
  return [] { return wallNow(); };
}

std::string utcDateDigits(std::chrono::system_clock::time_point at) {
  // Calendar arithmetic on the UTC day, so the local time zone never shifts the date.
  std::chrono::year_month_day ymd{std::chrono::floor<std::chrono::days>(at)};
  char buf[24];
  // Month and day are zero-padded to two digits but the year is not; 24 bytes fit any int year
  // with its sign.
  std::snprintf(buf, sizeof buf, "%d%02u%02u", static_cast<int>(ymd.year()),
                static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()));
  return buf;
}

std::string relayToken(const std::string& userId, const std::string& deviceId,
                       std::chrono::system_clock::time_point at) {
  return md5Hex(userId + deviceId + utcDateDigits(at));
}

std::string deviceAccessToken(const std::string& deviceId,
                              std::chrono::system_clock::time_point at) {
  return md5Hex(deviceId + utcDateDigits(at));
}

}  // namespace corvelo
