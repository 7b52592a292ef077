/*
 * Converts between calendar fields, microsecond counts and ISO-8601 text for the store's
 * timestamps. Two helpers map a day count from 1970-01-01 to a year, month and day and back.
 * fromLocalMicroseconds splits a count into fields, parse reads text into a count and then into
 * fields, and toIso8601 and microsecondsSinceEpoch turn fields back into text or an instant. now()
 * reads the system clock, or this thread's ClockOverride value while one lives.
 */
#include "lib/models/date_time.h"

#include <chrono>
#include <cstdio>
#include <ctime>
#include <stdexcept>

namespace corvelo::database {

namespace {

// Days from 1970-01-01 of a proleptic Gregorian date (months and days may overflow).
std::int64_t daysFromCivil(std::int64_t y, std::int64_t m, std::int64_t d) {
  // Folds an overflowing month into the year first: month 13 becomes January of the next year, and
  // month 0 (C++ division truncates toward zero) becomes December of the year before.
  y += (m - 1) / 12;
  m = (m - 1) % 12 + 1;
  if (m <= 0) {
    m += 12;
    y -= 1;
  }
  // Counts years from March, so January and February belong to the year before. Worked example,
  // 1970-01-01: y becomes 1969, era 4, yoe 369, doy 306, doe 135080, and 4*146097 + 135080 -
  // 719468 gives 0.
  y -= m <= 2;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const std::int64_t yoe = y - era * 400;
  const std::int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

void civilFromDays(std::int64_t z, int& y, int& m, int& d) {
  // Inverse of daysFromCivil on the same March-based years. Day 0 gives doe 135080, yoe 369, doy
  // 306 and mp 10, hence day 1, month 1 and year 369 + 1600 + 1 = 1970.
  z += 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const std::int64_t doe = z - era * 146097;
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const std::int64_t mp = (5 * doy + 2) / 153;
  d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  y = static_cast<int>(yoe + era * 400 + (m <= 2));
}

constexpr std::int64_t kMicrosPerSecond = 1000000;
constexpr std::int64_t kMicrosPerDay = 86400 * kMicrosPerSecond;

// Rounds toward negative infinity, so a negative count falls on the earlier day or second:
// floorDiv(-1, kMicrosPerDay) is -1, not 0.
std::int64_t floorDiv(std::int64_t a, std::int64_t b) {
  std::int64_t q = a / b;
  return (a % b != 0 && ((a < 0) != (b < 0))) ? q - 1 : q;
}

class Reader {
 public:
  explicit Reader(std::string_view text) : text_(text) {}
  bool done() const { return pos_ == text_.size(); }
  char peek() const { return done() ? '\0' : text_[pos_]; }
  bool accept(char c) {
    if (peek() != c) return false;
    ++pos_;
    return true;
  }
  bool digitAhead() const { return !done() && text_[pos_] >= '0' && text_[pos_] <= '9'; }
  // Reads exactly `count` digits.
  int digits(int count) {
    int value = 0;
    for (int i = 0; i < count; ++i) {
      if (!digitAhead()) throw std::invalid_argument("Invalid date format");
      value = value * 10 + (text_[pos_++] - '0');
    }
    return value;
  }
  std::size_t pos() const { return pos_; }

 private:
  std::string_view text_;
  std::size_t pos_ = 0;
};

}  // namespace

DateTime DateTime::fromLocalMicroseconds(std::int64_t micros) {
  DateTime t;
  // Floor division keeps the rest within one day. -1 gives day -1 and rest 86399999999, that is
  // 1969-12-31 23:59:59.999999; the result is never UTC.
  std::int64_t days = floorDiv(micros, kMicrosPerDay);
  std::int64_t rest = micros - days * kMicrosPerDay;
  civilFromDays(days, t.year_, t.month_, t.day_);
  t.hour_ = static_cast<int>(rest / (3600 * kMicrosPerSecond));
  t.minute_ = static_cast<int>(rest / (60 * kMicrosPerSecond) % 60);
  t.second_ = static_cast<int>(rest / kMicrosPerSecond % 60);
  t.microsecond_ = static_cast<int>(rest % kMicrosPerSecond);
  return t;
}

// Per-thread state, so an override on one thread leaves now() on the others alone.
thread_local bool overridden = false;
thread_local std::int64_t overrideMicros = 0;

// Saves the state it replaces, and the destructor restores it, so nested overrides unwind to the
// outer one.
ClockOverride::ClockOverride(std::int64_t epochMicroseconds)
    : hadPrevious_(overridden), previous_(overrideMicros) {
  overridden = true;
  overrideMicros = epochMicroseconds;
}

ClockOverride::~ClockOverride() {
  overridden = hadPrevious_;
  overrideMicros = previous_;
}

DateTime DateTime::now() {
  using namespace std::chrono;
  std::int64_t micros =
      overridden ? overrideMicros
                 : duration_cast<microseconds>(system_clock::now().time_since_epoch()).count();
  // localtime_r takes whole seconds; the floor keeps pre-epoch instants in their own second.
  std::time_t seconds = static_cast<std::time_t>(floorDiv(micros, kMicrosPerSecond));
  std::tm local{};
  localtime_r(&seconds, &local);
  // Shift the instant by the zone's offset so the fields read as local wall-clock time.
  return fromLocalMicroseconds(micros +
                               static_cast<std::int64_t>(local.tm_gmtoff) * kMicrosPerSecond);
}

DateTime DateTime::parse(std::string_view text) {
  auto invalid = [&]() {
    return std::invalid_argument("Invalid date format: " + std::string(text));
  };
  Reader r(text);
  try {
    int sign = 1;
    if (r.accept('-'))
      sign = -1;
    else
      r.accept('+');
    // The year takes 4 to 6 digits: all of a run that a hyphen ends, else all but the
    // month's and the day's four ("YYYYMMDD").
    std::size_t run = 0;
    while (r.pos() + run < text.size() && text[r.pos() + run] >= '0' && text[r.pos() + run] <= '9')
      ++run;
    bool hyphen = r.pos() + run < text.size() && text[r.pos() + run] == '-';
    // "20240506" has a run of 8 with no hyphen, so the year has 4 digits; "+012024-05-06" has a
    // run of 6 ended by a hyphen, so 6.
    std::size_t yearDigits = hyphen ? run : run - 4;
    if (run < 4 || yearDigits < 4 || yearDigits > 6) throw invalid();
    int year = r.digits(static_cast<int>(yearDigits));
    year *= sign;
    r.accept('-');
    int month = r.digits(2);
    r.accept('-');
    int day = r.digits(2);
    int hour = 0, minute = 0, second = 0;
    std::int64_t micros = 0;
    bool utc = false;
    int offsetMinutes = 0;
    if (r.accept('T') || r.accept(' ')) {
      hour = r.digits(2);
      if (r.accept(':') || r.digitAhead()) {
        minute = r.digits(2);
        if (r.accept(':') || r.digitAhead()) {
          second = r.digits(2);
          if (r.accept('.') || r.accept(',')) {
            if (!r.digitAhead()) throw invalid();
            int count = 0;
            // Digits past the sixth are read and dropped, and fewer are padded: ",5" gives 500000
            // microseconds.
            while (r.digitAhead()) {
              int digit = r.digits(1);
              if (count < 6) micros = micros * 10 + digit;
              ++count;
            }
            for (; count < 6; ++count) micros *= 10;
          }
        }
      }
      r.accept(' ');
      if (r.accept('Z') || r.accept('z')) {
        utc = true;
      } else if (r.peek() == '+' || r.peek() == '-') {
        int zoneSign = r.accept('-') ? -1 : (r.accept('+'), 1);
        int zh = r.digits(2);
        int zm = 0;
        if (r.accept(':') || r.digitAhead()) zm = r.digits(2);
        utc = true;
        // The offset is subtracted below so the total is UTC: "+02:00" gives 120, and 07:08+02:00
        // becomes 05:08Z.
        offsetMinutes = zoneSign * (zh * 60 + zm);
      }
    }
    if (!r.done()) throw invalid();
    std::int64_t total = daysFromCivil(year, month, day) * kMicrosPerDay +
                         ((hour * 60LL + minute - offsetMinutes) * 60 + second) * kMicrosPerSecond +
                         micros;
    DateTime t = fromLocalMicroseconds(total);
    t.utc_ = utc;
    return t;
  } catch (const std::invalid_argument&) {
    // Rethrows a digit fault from Reader with the whole text in the message.
    throw invalid();
  }
}

std::string DateTime::toIso8601() const {
  char year[16];
  // Years 0 to 9999 take four digits, others a sign and six: -1 writes "-000001", which parse
  // reads back.
  if (year_ >= 0 && year_ <= 9999) {
    std::snprintf(year, sizeof year, "%04d", year_);
  } else {
    std::snprintf(year, sizeof year, "%c%06d", year_ < 0 ? '-' : '+', year_ < 0 ? -year_ : year_);
  }
  char buffer[64];
  int n = std::snprintf(buffer, sizeof buffer, "%s-%02d-%02dT%02d:%02d:%02d.%03d", year, month_,
                        day_, hour_, minute_, second_, microsecond_ / 1000);
  std::string out(buffer, static_cast<std::size_t>(n));
  // Milliseconds are always written, the last three digits only when not zero: 123000 gives
  // ".123", 123456 gives ".123456".
  if (microsecond_ % 1000 != 0) {
    std::snprintf(buffer, sizeof buffer, "%03d", microsecond_ % 1000);
    out += buffer;
  }
  if (utc_) out += 'Z';
  return out;
}

std::int64_t DateTime::microsecondsSinceEpoch() const {
  std::int64_t wall = daysFromCivil(year_, month_, day_) * kMicrosPerDay +
                      ((hour_ * 60LL + minute_) * 60 + second_) * kMicrosPerSecond + microsecond_;
  // UTC fields already name the instant. Local fields go through mktime with tm_isdst -1 so the C
  // library decides daylight saving; when mktime fails, the fields are read as UTC.
  if (utc_) return wall;
  std::tm fields{};
  fields.tm_year = year_ - 1900;
  fields.tm_mon = month_ - 1;
  fields.tm_mday = day_;
  fields.tm_hour = hour_;
  fields.tm_min = minute_;
  fields.tm_sec = second_;
  fields.tm_isdst = -1;
  std::time_t seconds = std::mktime(&fields);
  if (seconds == static_cast<std::time_t>(-1)) return wall;
  return static_cast<std::int64_t>(seconds) * kMicrosPerSecond + microsecond_;
}

std::string nowText() {
  // now() leaves utc_ false, so this text never ends in 'Z'.
  return DateTime::now().toIso8601();
}

}  // namespace corvelo::database
