/*
 * Derives a server host name from a user id. The id's UTF-16 code-unit sum gives the user number.
 * That number modulo `num` gives the host number for the label, and modulo the count of domains it
 * picks the domain. All functions are pure.
 */
#include "lib/utils/proxy_core/host_naming.h"

#include <charconv>
#include <cstdio>
#include <vector>

#include "lib/utils/proxy_core/text_split.h"

namespace corvelo::proxy_core {

namespace {

int64_t nonNegativeMod(int64_t value, int64_t modulus) {
  // In C++, % keeps the dividend's sign, so -7 % 3 is -1; adding the modulus turns it into 2.
  int64_t r = value % modulus;
  return r < 0 ? r + modulus : r;
}

// Decodes one code point at `i` (advancing it); a malformed sequence is one U+FFFD.
uint32_t nextCodePoint(std::string_view s, size_t& i) {
  auto byte = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c = byte(i);
  int extra = 0;
  uint32_t cp = 0;
  if (c < 0x80) {
    ++i;
    return c;
  } else if ((c & 0xE0) == 0xC0) {
    extra = 1, cp = c & 0x1F;
  } else if ((c & 0xF0) == 0xE0) {
    extra = 2, cp = c & 0x0F;
  } else if ((c & 0xF8) == 0xF0) {
    extra = 3, cp = c & 0x07;
  } else {
    ++i;
    return 0xFFFD;
  }
  // The sequence is cut off before the end of the text. Only one byte is consumed, so the bytes
  // that follow are decoded on their own; a stray continuation byte falls into the branch above
  // and also gives U+FFFD.
  if (i + extra >= s.size()) {
    ++i;
    return 0xFFFD;
  }
  for (int k = 1; k <= extra; ++k) {
    if ((byte(i + k) & 0xC0) != 0x80) {
      ++i;
      return 0xFFFD;
    }
    cp = (cp << 6) | (byte(i + k) & 0x3F);
  }
  i += extra + 1;
  // Values above the Unicode range also become U+FFFD.
  return cp > 0x10FFFF ? 0xFFFD : cp;
}

}  // namespace

int64_t userNumberFromId(std::string_view id) {
  int64_t sum = 0;
  for (size_t i = 0; i < id.size();) {
    uint32_t cp = nextCodePoint(id, i);
    // A code point outside the BMP counts as its surrogate pair. For U+1F600, v is 0xF600, giving
    // 0xD83D and 0xDE00.
    if (cp >= 0x10000) {
      uint32_t v = cp - 0x10000;
      sum += 0xD800 + (v >> 10);
      sum += 0xDC00 + (v & 0x3FF);
    } else {
      sum += cp;
    }
  }
  return sum;
}

int64_t hostNumber(int64_t userNumber, std::string_view num) {
  int64_t n = 1;
  std::string_view digits = num;
  // A sign is allowed; a negative n counts by its absolute value.
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
    // Removing the sign before parsing means n is never negative, so "-5" counts as 5.
    digits.remove_prefix(1);
  }
  uint64_t parsed = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), parsed);
  // Values beyond INT64_MAX fail this check and leave n at 1.
  bool whole = !digits.empty() && ec == std::errc() && end == digits.data() + digits.size() &&
               parsed <= static_cast<uint64_t>(INT64_MAX);
  if (whole) n = static_cast<int64_t>(parsed);
  if (n == 0) n = 1;
  // For example, user number 1000 with num "7": 1000 mod 7 is 6, so the host number is 7. An n of
  // 1 always gives 1.
  return nonNegativeMod(userNumber, n) + 1;
}

std::string serverLabel(std::string_view suf, std::string_view num, int64_t userNumber) {
  char digits[32];
  // %02lld pads to at least two digits: 7 becomes "07", while 123 stays "123".
  std::snprintf(digits, sizeof digits, "%02lld",
                static_cast<long long>(hostNumber(userNumber, num)));
  return std::string(suf) + digits;
}

std::string pickDomain(std::string_view srvdomains, int64_t userNumber) {
  std::vector<std::string_view> domains = splitAll(srvdomains, ";");
  // For "a;b;c" and user number 1000, 1000 mod 3 is 1, which picks "b".
  return std::string(domains[static_cast<size_t>(
      nonNegativeMod(userNumber, static_cast<int64_t>(domains.size())))]);
}

std::string serverHostName(std::string_view suf, std::string_view num, int64_t userNumber,
                           std::string_view srvdomains,
                           const std::optional<std::string>& usedDomain) {
  std::string domain = usedDomain ? *usedDomain : pickDomain(srvdomains, userNumber);
  return serverLabel(suf, num, userNumber) + "." + domain;
}

}  // namespace corvelo::proxy_core
