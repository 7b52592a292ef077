#pragma once

#include <chrono>
#include <functional>
#include <string>

namespace corvelo {

// The wall clock the daily tokens read; tests put a fixed instant in its place.
using WallClock = std::function<std::chrono::system_clock::time_point()>;
// The current scheduler's wall clock, which virtual time in tests moves too.
WallClock schedulerWallClock();

// The UTC date of `at` as eight digits: year, two-digit month, two-digit day ("20250307").
// Years before 1000 are written without padding.
std::string utcDateDigits(std::chrono::system_clock::time_point at);

// The relay token: lower-case hex MD5 of user id, device id and the UTC date, run together.
std::string relayToken(const std::string& userId, const std::string& deviceId,
                       std::chrono::system_clock::time_point at);

// The device-access token: lower-case hex MD5 of the device id and the UTC date.
std::string deviceAccessToken(const std::string& deviceId,
                              std::chrono::system_clock::time_point at);

}  // namespace corvelo
