/*
 * Implements the header list, along with the checks and parsers that HttpTransfer::start and
 * onHeader rely on. It covers case-insensitive lookup over an ordered vector, proxy text parsing,
 * URL and header validation, and status-line parsing. The validators throw HttpError before any
 * transfer exists.
 */
#include "lib/core/http/http_types.h"

#include <algorithm>
#include <cctype>

namespace corvelo {
namespace {

bool equalsIgnoreCase(const std::string& a, const std::string& b) {
  // Case is ignored for ASCII letters only. The size check comes first, so names of different
  // lengths never match.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

std::string trim(const std::string& text) {
  const auto begin = text.find_first_not_of(" \t\r\n");
  if (begin == std::string::npos) return "";
  const auto end = text.find_last_not_of(" \t\r\n");
  return text.substr(begin, end - begin + 1);
}

std::string lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

}  // namespace

std::optional<std::string> HttpHeaders::get(const std::string& name) const {
  for (const auto& [key, value] : entries_) {
    // Only the first match in insertion order is returned.
    if (equalsIgnoreCase(key, name)) return value;
  }
  return std::nullopt;
}

std::optional<std::string> HttpHeaders::joined(const std::string& name) const {
  std::optional<std::string> out;
  for (const auto& [key, value] : entries_) {
    if (!equalsIgnoreCase(key, name)) continue;
    if (out) {
      *out += ", " + value;
    } else {
      // Example: two fields "A: x" and "a: y" join to "x, y".
      out = value;
    }
  }
  return out;
}

void HttpHeaders::add(std::string name, std::string value) {
  entries_.emplace_back(std::move(name), std::move(value));
}

void HttpHeaders::set(const std::string& name, std::string value) {
  // The field ends up last in order, after every other field.
  remove(name);
  entries_.emplace_back(name, std::move(value));
}

void HttpHeaders::remove(const std::string& name) {
  std::erase_if(entries_, [&](const Entry& e) { return equalsIgnoreCase(e.first, name); });
}

std::string proxyUrlFromText(const std::string& text) {
  // Only the first entry of a list counts.
  const std::string first = trim(text.substr(0, text.find(';')));
  if (equalsIgnoreCase(first, "DIRECT")) return "";
  const auto space = first.find_first_of(" \t");
  if (space != std::string::npos && equalsIgnoreCase(first.substr(0, space), "PROXY")) {
    const std::string address = trim(first.substr(space));
    const auto colon = address.rfind(':');
    const bool hasPort =
        colon != std::string::npos && colon > 0 && colon + 1 < address.size() &&
        std::all_of(address.begin() + static_cast<long>(colon) + 1, address.end(),
                    [](char c) { return std::isdigit(static_cast<unsigned char>(c)); });
    // These characters would change how the resulting URL is read.
    const bool clean = address.find_first_of(" \t/@?#") == std::string::npos;
    if (hasPort && clean) return "http://" + address;
  }
  throw HttpError(HttpErrorKind::InvalidProxy, "Invalid proxy setting: " + text);
}

void checkHttpUrl(const std::string& url) {
  const auto colon = url.find("://");
  if (colon == std::string::npos) {
    throw HttpError(HttpErrorKind::InvalidUrl, "URL has no scheme: " + url);
  }
  const std::string scheme = lower(url.substr(0, colon));
  if (scheme != "http" && scheme != "https") {
    throw HttpError(HttpErrorKind::InvalidUrl, "Unsupported URL scheme: " + url);
  }
  // Only an empty remainder after "://" is refused here. curl judges the rest of the URL.
  if (url.size() == colon + 3)
    throw HttpError(HttpErrorKind::InvalidUrl, "URL has no host: " + url);
}

void checkHttpHeaders(const HttpHeaders& headers) {
  for (const auto& [name, value] : headers.entries()) {
    const bool badName = name.empty() || std::any_of(name.begin(), name.end(), [](char c) {
                           const auto u = static_cast<unsigned char>(c);
                           return u <= 32 || u == 127 || c == ':';
                         });
    // The explicit length 3 puts NUL into the search set.
    const bool badValue = value.find_first_of(std::string("\r\n\0", 3)) != std::string::npos;
    if (badName || badValue) {
      throw HttpError(HttpErrorKind::InvalidHeader, "Invalid HTTP header field: " + name);
    }
  }
}

int httpStatusOfLine(std::string_view line) {
  const size_t space = line.find(' ');
  if (space == std::string_view::npos) return 0;
  const std::string_view rest = line.substr(space + 1);
  // Example: "HTTP/1.1 204 No Content" gives 204, and "HTTP/2 200" gives 200. "HTTP/1.1 2000"
  // gives 0 because the fourth character is not a space.
  if (rest.size() < 3 || (rest.size() > 3 && rest[3] != ' ')) return 0;
  int status = 0;
  for (const char c : rest.substr(0, 3)) {
    if (c < '0' || c > '9') return 0;
    status = status * 10 + (c - '0');
  }
  return status;
}

}  // namespace corvelo
