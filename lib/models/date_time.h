#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace corvelo::database {

// A calendar time as the store writes it: local wall-clock fields, or a UTC time when the text
// it was read from named a zone. Text form: "2024-05-06T07:08:09.123" (+ "456" when the
// microseconds are not zero, + "Z" for UTC).
class DateTime {
 public:
  DateTime() = default;

  static DateTime now();
  // Parses ISO-8601 text ("2024-05-06", "2024-05-06 07:08", "20240506T070809,5+02:00", ...);
  // throws std::invalid_argument when the text is no such time.
  static DateTime parse(std::string_view text);
  static DateTime fromLocalMicroseconds(std::int64_t micros);

  std::string toIso8601() const;
  // Microseconds since the epoch of the instant this time names.
  std::int64_t microsecondsSinceEpoch() const;
  bool isUtc() const { return utc_; }

  bool operator==(const DateTime& other) const = default;

 private:
  int year_ = 1970, month_ = 1, day_ = 1, hour_ = 0, minute_ = 0, second_ = 0;
  int microsecond_ = 0;
  bool utc_ = false;
};

// Makes DateTime::now() on this thread answer a given instant while it lives: the store
// stamps an operation with the app clock's time of the call, so one operation writes one time
// and virtual time in tests moves it too.
class ClockOverride {
 public:
  explicit ClockOverride(std::int64_t epochMicroseconds);
  ~ClockOverride();
  ClockOverride(const ClockOverride&) = delete;
  ClockOverride& operator=(const ClockOverride&) = delete;

 private:
  bool hadPrevious_;
  std::int64_t previous_;
};

// The current local time as ISO-8601 text, the form of every created_at and updated_at.
std::string nowText();

}  // namespace corvelo::database
