/*
 * Decides whether a URL may carry credentials by parsing its scheme and host by hand. Any HTTPS
 * host qualifies, and plain HTTP only for localhost, ::1 or a 127.x.x.x dotted quad.
 */
#include "lib/services/backend/secure_url.h"

#include <algorithm>
#include <cctype>

namespace corvelo {

namespace {

std::string lower(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return std::tolower(c); });
  return out;
}

std::string scheme(std::string_view url) {
  auto pos = url.find("://");
  return pos == std::string_view::npos ? std::string() : lower(url.substr(0, pos));
}

bool isLoopbackHost(const std::string& host) {
  if (host == "localhost" || host == "::1") return true;
  // 127.0.0.0/8 written as a dotted quad.
  if (host.rfind("127.", 0) != 0) return false;
  int dots = 0;
  for (char c : host) {
    if (c == '.') {
      ++dots;
    } else if (!std::isdigit(static_cast<unsigned char>(c))) {
      return false;
    }
  }
  return dots == 3;
}

}  // namespace

std::string urlHost(std::string_view url) {
  auto pos = url.find("://");
  if (pos == std::string_view::npos) return "";
  std::string_view rest = url.substr(pos + 3);
  rest = rest.substr(0, rest.find_first_of("/?#"));
  if (auto at = rest.rfind('@'); at != std::string_view::npos) rest = rest.substr(at + 1);
  if (!rest.empty() && rest.front() == '[') {
    auto close = rest.find(']');
    if (close == std::string_view::npos) return "";
    return lower(rest.substr(1, close - 1));
  }
  return lower(rest.substr(0, rest.find(':')));
}

bool mayCarryCredentials(std::string_view url) {
  std::string s = scheme(url);
  std::string host = urlHost(url);
  if (host.empty()) return false;
  if (s == "https") return true;
  return s == "http" && isLoopbackHost(host);
}

}  // namespace corvelo
