/*
 * Converts stored setting values between the variant's kinds by lenient rules. trim strips ASCII
 * and multi-byte UTF-8 spaces from both ends; parseInteger reads the trimmed text; asInt and
 * asBool fall back to it, to truncation or to a case-blind text match. realText renders doubles in
 * plain notation for a middle range of magnitudes and exponent notation outside it, and asText
 * uses it for reals.
 */
#include "lib/utils/setting_value.h"

#include <charconv>
#include <cmath>
#include <limits>

namespace corvelo::setting_value {
namespace {

// Length of a white-space character (ASCII or one of Unicode's spaces in UTF-8) at the front.
size_t spaceAtFront(std::string_view s) {
  if (s.empty()) return 0;
  unsigned char c = static_cast<unsigned char>(s[0]);
  if (c == ' ' || (c >= '\t' && c <= '\r')) return 1;
  static constexpr std::string_view kWide[] = {"\xC2\x85",     "\xC2\xA0",     "\xE1\x9A\x80",
                                               "\xE2\x80\xA8", "\xE2\x80\xA9", "\xE2\x80\xAF",
                                               "\xE2\x81\x9F", "\xE3\x80\x80", "\xEF\xBB\xBF"};
  for (auto w : kWide)
    if (s.starts_with(w)) return w.size();
  // U+2000 to U+200A
  if (s.size() >= 3 && c == 0xE2 && static_cast<unsigned char>(s[1]) == 0x80 &&
      static_cast<unsigned char>(s[2]) >= 0x80 && static_cast<unsigned char>(s[2]) <= 0x8A)
    return 3;
  return 0;
}

// A multi-byte space at the end is found by running spaceAtFront on the last 2 or 3 bytes and
// requiring that it consume exactly that tail.
size_t spaceAtBack(std::string_view s) {
  if (s.empty()) return 0;
  unsigned char c = static_cast<unsigned char>(s.back());
  if (c == ' ' || (c >= '\t' && c <= '\r')) return 1;
  for (size_t n : {2u, 3u})
    if (s.size() >= n && spaceAtFront(s.substr(s.size() - n)) == n) return n;
  return 0;
}

// Loops because spaces can stack, e.g. " \t x " becomes "x"; all-space text becomes empty.
std::string_view trim(std::string_view s) {
  while (size_t n = spaceAtFront(s)) s.remove_prefix(n);
  while (size_t n = spaceAtBack(s)) s.remove_suffix(n);
  return s;
}

}  // namespace

std::optional<int64_t> parseInteger(std::string_view text) {
  text = trim(text);
  bool negative = false;
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
    negative = text[0] == '-';
    text.remove_prefix(1);
  }
  int base = 10;
  // Requiring more than two characters leaves a bare "0x" in base 10, where from_chars stops after
  // "0" and the end check rejects it.
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    base = 16;
    text.remove_prefix(2);
  }
  if (text.empty()) return std::nullopt;
  uint64_t magnitude = 0;
  // from_chars accepts no sign, so "--5" or "+-5" fails, and a magnitude past 64 unsigned bits
  // gives an error code.
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), magnitude, base);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  constexpr uint64_t kMax = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
  if (negative) {
    // The negative range reaches one past the positive one: 9223372036854775808 with "-" wraps
    // through 0 - magnitude to the int64 minimum.
    if (magnitude > kMax + 1) return std::nullopt;
    return static_cast<int64_t>(0 - magnitude);
  }
  if (magnitude > kMax) return std::nullopt;
  return static_cast<int64_t>(magnitude);
}

std::string realText(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value < 0 ? "-Infinity" : "Infinity";
  if (value == 0) return std::signbit(value) ? "-0.0" : "0.0";
  char buf[64];
  // Scientific to_chars without a precision gives the shortest round-trip digits, e.g. 1250.0
  // gives "1.25e+03": digits "125", exponent 3.
  auto result = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
  std::string_view sci(buf, static_cast<size_t>(result.ptr - buf));
  std::string sign;
  if (sci[0] == '-') {
    sign = "-";
    sci.remove_prefix(1);
  }
  size_t e = sci.find('e');
  std::string digits;
  for (char c : sci.substr(0, e))
    if (c != '.') digits += c;
  int exponent = std::stoi(std::string(sci.substr(e + 1)));
  int k = static_cast<int>(digits.size());
  int n = exponent + 1;  // value = 0.digits * 10^n
  std::string out;
  // With those digits n is 4 and k is 3, so one zero is padded: "1250.0". For 1e21, n is 22 and
  // exponent notation gives "1e+21".
  if (k <= n && n <= 21) {
    out = digits + std::string(static_cast<size_t>(n - k), '0') + ".0";
  } else if (0 < n && n <= 21) {
    out = digits.substr(0, static_cast<size_t>(n)) + "." + digits.substr(static_cast<size_t>(n));
  } else if (-6 < n && n <= 0) {
    out = "0." + std::string(static_cast<size_t>(-n), '0') + digits;
  } else {
    out = digits.substr(0, 1);
    if (k > 1) out += "." + digits.substr(1);
    out += n - 1 >= 0 ? "e+" : "e-";
    out += std::to_string(std::abs(n - 1));
  }
  return sign + out;
}

std::string asText(const SettingValue& value) {
  struct Visitor {
    std::string operator()(bool b) const { return b ? "true" : "false"; }
    std::string operator()(int64_t i) const { return std::to_string(i); }
    std::string operator()(double d) const { return realText(d); }
    std::string operator()(const std::string& s) const { return s; }
    // Items are joined with ", " and not quoted, so an item holding ", " reads like two.
    std::string operator()(const StringList& list) const {
      std::string out = "[";
      for (size_t i = 0; i < list.size(); ++i) {
        if (i) out += ", ";
        out += list[i];
      }
      return out + "]";
    }
  };
  return std::visit(Visitor{}, value);
}

std::optional<int64_t> asInt(const SettingValue& value) {
  if (auto* i = std::get_if<int64_t>(&value)) return *i;
  if (auto* s = std::get_if<std::string>(&value)) return parseInteger(*s);
  if (auto* d = std::get_if<double>(&value)) {
    // Truncation goes toward zero, e.g. -2.7 gives -2; NaN and infinities are rejected by the
    // finiteness check.
    double t = std::trunc(*d);
    // 2^63 itself does not fit; every double below it does.
    if (!std::isfinite(t) || t >= 9223372036854775808.0 || t < -9223372036854775808.0)
      return std::nullopt;
    return static_cast<int64_t>(t);
  }
  return std::nullopt;
}

std::optional<bool> asBool(const SettingValue& value) {
  if (auto* b = std::get_if<bool>(&value)) return *b;
  if (auto* i = std::get_if<int64_t>(&value)) return *i != 0;
  if (auto* s = std::get_if<std::string>(&value)) {
    // Any text gets an answer: only a four-character text equal to "true" ignoring case is true,
    // everything else false. Reals and lists give nothing.
    if (s->size() != 4) return false;
    std::string lower;
    for (char c : *s) lower += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    return lower == "true";
  }
  return std::nullopt;
}

}  // namespace corvelo::setting_value
