/*
 * Validates e-mail text in two independent ways. One is a hand-written parser that splits at the
 * last "@", checks the local part as a dot-atom, and checks the domain as labels or a bracketed
 * IPv4 literal. The other is a fixed regular expression compiled once. Both reject anything over
 * 254 bytes before doing further work.
 */
#include "lib/utils/email_address.h"

#include <regex>
#include <string>

namespace corvelo {
namespace {

constexpr size_t kMaxAddress = 254;
constexpr size_t kMaxLocalPart = 64;
constexpr size_t kMaxLabel = 63;

bool isAsciiLetterOrDigit(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

bool isAtomCharacter(unsigned char c) {
  // Bytes of 0x80 and above pass without any check that they form valid UTF-8.
  if (c >= 0x80) return true;  // part of a UTF-8 letter
  if (isAsciiLetterOrDigit(c)) return true;
  return std::string_view("!#$%&'*+/=?^_`{|}~-").find(static_cast<char>(c)) != std::string_view::npos;
}

bool isDotAtom(std::string_view text) {
  // Dots may separate atoms but may not lead, trail or repeat: "a.b" passes, while ".a", "a." and
  // "a..b" fail.
  if (text.empty() || text.front() == '.' || text.back() == '.') return false;
  char previous = 0;
  for (char c : text) {
    if (c == '.') {
      if (previous == '.') return false;
    } else if (!isAtomCharacter(static_cast<unsigned char>(c))) {
      return false;
    }
    previous = c;
  }
  return true;
}

bool isLabel(std::string_view label) {
  if (label.empty() || label.size() > kMaxLabel || label.front() == '-' || label.back() == '-') return false;
  for (unsigned char c : label)
    if (c < 0x80 && !isAsciiLetterOrDigit(c) && c != '-') return false;
  return true;
}

bool allDigits(std::string_view text) {
  for (char c : text)
    if (c < '0' || c > '9') return false;
  return true;
}

bool isIpv4Literal(std::string_view domain) {
  if (domain.size() < 2 || domain.front() != '[' || domain.back() != ']') return false;
  std::string_view inner = domain.substr(1, domain.size() - 2);
  int parts = 0;
  while (true) {
    size_t dot = inner.find('.');
    std::string_view part = inner.substr(0, dot);
    if (part.empty() || part.size() > 3 || !allDigits(part) || std::stoi(std::string(part)) > 255) return false;
    ++parts;
    if (dot == std::string_view::npos) break;
    inner.remove_prefix(dot + 1);
  }
  return parts == 4;
}

bool isDomain(std::string_view domain) {
  if (isIpv4Literal(domain)) return true;
  int labels = 0;
  std::string_view last;
  while (true) {
    size_t dot = domain.find('.');
    std::string_view label = domain.substr(0, dot);
    if (!isLabel(label)) return false;
    ++labels;
    last = label;
    if (dot == std::string_view::npos) break;
    domain.remove_prefix(dot + 1);
  }
  return labels >= 2 && !allDigits(last);
}

}  // namespace

bool isValidEmailAddress(std::string_view address) {
  if (address.size() > kMaxAddress) return false;
  // Any earlier "@" stays in the local part, where isDotAtom rejects it.
  const size_t at = address.rfind('@');
  if (at == std::string_view::npos) return false;
  const std::string_view local = address.substr(0, at);
  const std::string_view domain = address.substr(at + 1);
  return local.size() <= kMaxLocalPart && isDotAtom(local) && isDomain(domain);
}

bool matchesProfileEmailPattern(std::string_view address) {
  // The character class "[\w-\.]" of the pattern's usual spelling is an invalid range for
  // std::regex; this is the same set written so that it compiles. The length bound comes
  // first: libstdc++ matches recursively, and a pasted megabyte must not exhaust the stack.
  static const std::regex pattern(R"(^[A-Za-z0-9_.\-]+@([A-Za-z0-9_\-]+\.)+[A-Za-z0-9_\-]{2,4}$)");
  if (address.empty() || address.size() > kMaxAddress) return false;
  return std::regex_match(address.begin(), address.end(), pattern);
}

}  // namespace corvelo
