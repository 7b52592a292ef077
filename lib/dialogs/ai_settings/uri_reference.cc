/*
 * Checks text against the generic URI-reference syntax by peeling parts off from the end. It takes
 * the fragment after the first '#', then the query after the first '?', then an optional scheme,
 * then an authority after "//", and what is left is a path. Each part is tested with
 * character-class helpers. allOf accepts a set of characters plus "%XX" escapes. isIpLiteral hands
 * IPv6 text to inet_pton.
 */
#include "lib/dialogs/ai_settings/uri_reference.h"

#include <arpa/inet.h>

#include <cctype>
#include <string>

namespace corvelo {
namespace {

bool isAlpha(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool isDigit(char c) {
  return c >= '0' && c <= '9';
}
bool isHex(char c) {
  return std::isxdigit(static_cast<unsigned char>(c)) != 0;
}
bool isUnreserved(char c) {
  return isAlpha(c) || isDigit(c) || c == '-' || c == '.' || c == '_' || c == '~';
}
bool isSubDelim(char c) {
  return std::string_view("!$&'()*+,;=").find(c) != std::string_view::npos;
}

// Every character is unreserved, a sub-delimiter, one of `extra` or a whole "%XX".
bool allOf(std::string_view text, std::string_view extra) {
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '%') {
      // A '%' needs two hex digits after it: for "%4" (size 2) at i=0, i+2=2 is not below 2, so it
      // fails. "%41" passes, and the two digits are skipped.
      if (i + 2 >= text.size() || !isHex(text[i + 1]) || !isHex(text[i + 2])) return false;
      i += 2;
      continue;
    }
    // `extra` widens the allowed set for each caller. Paths add ":@/", queries and fragments add
    // "?" too, and a reg-name host adds nothing.
    if (!isUnreserved(c) && !isSubDelim(c) && extra.find(c) == std::string_view::npos) return false;
  }
  return true;
}

bool isScheme(std::string_view text) {
  // The scheme must start with a letter: "http" passes, "1x" fails. An empty scheme, as in ":foo",
  // also fails.
  if (text.empty() || !isAlpha(text[0])) return false;
  for (char c : text)
    if (!isAlpha(c) && !isDigit(c) && c != '+' && c != '-' && c != '.') return false;
  return true;
}

// "[" IPv6address / IPvFuture "]".
bool isIpLiteral(std::string_view text) {
  if (text.size() < 2 || text.front() != '[' || text.back() != ']') return false;
  std::string inner(text.substr(1, text.size() - 2));
  if (!inner.empty() && (inner[0] == 'v' || inner[0] == 'V')) {
    size_t dot = inner.find('.');
    // For IPvFuture, dot < 2 demands at least one hex digit after the 'v', and dot + 1 < size
    // demands text after the dot. For example, "[v1.x]" gives inner "v1.x", dot 2, hex "1" and
    // tail "x".
    if (dot == std::string::npos || dot < 2 || dot + 1 >= inner.size()) return false;
    for (size_t i = 1; i < dot; ++i)
      if (!isHex(inner[i])) return false;
    // allOf would accept "%XX" escapes, which IPvFuture does not allow, so any '%' after the dot
    // is rejected separately.
    return allOf(std::string_view(inner).substr(dot + 1), ":") &&
           inner.find('%', dot) == std::string::npos;
  }
  in6_addr address;
  return ::inet_pton(AF_INET6, inner.c_str(), &address) == 1;
}

// [ userinfo "@" ] host [ ":" port ]
bool isAuthority(std::string_view text) {
  // Userinfo ends at the last '@'. An earlier '@' stays in the userinfo, where allOf then rejects
  // it.
  size_t at = text.rfind('@');
  if (at != std::string_view::npos) {
    if (!allOf(text.substr(0, at), ":")) return false;
    text = text.substr(at + 1);
  }
  std::string_view host = text;
  std::string_view port;
  if (!host.empty() && host.front() == '[') {
    // Everything after the first ']' must be empty or ":port". So "[::1]:80" splits into host
    // "[::1]" and port "80", and "[::1]x" fails.
    size_t close = host.find(']');
    if (close == std::string_view::npos) return false;
    std::string_view rest = host.substr(close + 1);
    host = host.substr(0, close + 1);
    if (!rest.empty()) {
      if (rest.front() != ':') return false;
      port = rest.substr(1);
    }
    if (!isIpLiteral(host)) return false;
  } else {
    // The first colon splits a reg-name from its port. In "h:1:2" the port is "1:2", which the
    // digit check rejects.
    size_t colon = host.find(':');
    if (colon != std::string_view::npos) {
      port = host.substr(colon + 1);
      host = host.substr(0, colon);
    }
    if (!allOf(host, "")) return false;
  }
  // The port may be empty ("host:" passes), but otherwise it must be all digits.
  for (char c : port)
    if (!isDigit(c)) return false;
  return true;
}

bool isPath(std::string_view text) {
  return allOf(text, ":@/");
}

}  // namespace

bool isUriReference(std::string_view text) {
  // The fragment starts at the first '#'. Its allowed set has no '#', so a second '#' fails.
  size_t hash = text.find('#');
  if (hash != std::string_view::npos) {
    if (!allOf(text.substr(hash + 1), ":@/?")) return false;
    text = text.substr(0, hash);
  }
  size_t question = text.find('?');
  if (question != std::string_view::npos) {
    if (!allOf(text.substr(question + 1), ":@/?")) return false;
    text = text.substr(0, question);
  }
  // A colon before any "/" ends a scheme; a relative reference's first segment has none.
  size_t colon = text.find(':');
  size_t slash = text.find('/');
  // "mailto:x" takes "mailto" as the scheme. In "a/b:c" the colon follows a slash, so the whole
  // text is a path. "1x:y" fails, because "1x" is no scheme.
  if (colon != std::string_view::npos && (slash == std::string_view::npos || colon < slash)) {
    if (!isScheme(text.substr(0, colon))) return false;
    text = text.substr(colon + 1);
  }
  // In "//h:8080/p" the authority runs to the next '/', giving "h:8080", and "/p" is checked as
  // the path.
  if (text.substr(0, 2) == "//") {
    text = text.substr(2);
    size_t pathStart = text.find('/');
    std::string_view authority = text.substr(0, pathStart);
    if (!isAuthority(authority)) return false;
    return pathStart == std::string_view::npos || isPath(text.substr(pathStart));
  }
  return isPath(text);
}

}  // namespace corvelo
