#include "tools/corveln/http_head_parser.h"

#include <charconv>

namespace corveln {
namespace {

// ASCII-only case folding; bytes outside A-Z are compared as they are.
bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// The token characters of HTTP: letters, digits and the listed symbols, so space and separators
// such as ':' are not among them.
bool is_token_char(char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

std::string_view trim_ows(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// Takes the next line off the head, accepting CRLF or a bare LF; false at the blank line that
// ends the head, or at its end.
bool next_line(std::string_view& rest, std::string_view& line) {
  if (rest.empty()) return false;
  const auto lf = rest.find('\n');
  line = rest.substr(0, lf);
  rest = lf == std::string_view::npos ? std::string_view() : rest.substr(lf + 1);
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  // An empty line, the end of the head, stops the walk; anything after it in rest is never read.
  return !line.empty();
}

// Headers are few; room for the usual ones at once saves growing the list line by line.
constexpr std::size_t kUsualHeaders = 16;

bool parse_version(std::string_view text, int& minor) {
  // Only 1.0 and 1.1 are known; "HTTP/2" or lower-case "http/1.1" are refused.
  if (text == "HTTP/1.1")
    minor = 1;
  else if (text == "HTTP/1.0")
    minor = 0;
  else
    return false;
  return true;
}

// Header lines (the head after its first line) shared by requests and responses; false with a
// reason on a bad line.
bool parse_headers(std::string_view rest, HttpHeaders& headers, std::string& error) {
  headers.reserve(kUsualHeaders);
  for (std::string_view line; next_line(rest, line);) {
    auto colon = line.find(':');
    // A line without a colon, or one starting with it (an empty name), is refused.
    if (colon == std::string_view::npos || colon == 0) {
      error = "malformed header line";
      return false;
    }
    std::string_view name = line.substr(0, colon);
    // A space before the colon lands in the name and is refused, since space is not a token
    // character.
    for (char c : name)
      if (!is_token_char(c)) {
        error = "malformed header name";
        return false;
      }
    std::string_view value = trim_ows(line.substr(colon + 1));
    for (char c : value)
      if ((static_cast<unsigned char>(c) < 0x20 && c != '\t') || c == 0x7f) {
        error = "control character in header value";
        return false;
      }
    headers.emplace_back(name, value);
  }
  return true;
}

// Splits a comma list and compares each trimmed item whole, case-insensitively: "Keep-Alive,
// Upgrade" holds "keep-alive", while "closed" does not hold "close".
bool has_token(std::string_view list, std::string_view token) {
  while (!list.empty()) {
    auto comma = list.find(',');
    if (iequals(trim_ows(list.substr(0, comma)), token)) return true;
    if (comma == std::string_view::npos) break;
    list.remove_prefix(comma + 1);
  }
  return false;
}

// Message framing from Content-Length / Transfer-Encoding; false with a reason when the
// two disagree or are malformed (a request smuggling road).
bool parse_framing(const HttpHeaders& headers, BodyFraming& framing, std::string& error) {
  const std::string_view* length_value = nullptr;
  bool chunked = false;
  for (const auto& [name, value] : headers) {
    if (iequals(name, "Content-Length")) {
      // Repeats of the same Content-Length are accepted; a different value anywhere is a conflict.
      if (length_value && *length_value != value) {
        error = "conflicting Content-Length";
        return false;
      }
      length_value = &value;
    } else if (iequals(name, "Transfer-Encoding")) {
      std::string_view v = trim_ows(value);
      // Only the final coding is checked: "gzip, chunked" passes as chunked, "chunked, gzip" is
      // refused.
      auto comma = v.rfind(',');
      std::string_view last = trim_ows(comma == std::string_view::npos ? v : v.substr(comma + 1));
      if (!iequals(last, "chunked")) {
        error = "unsupported Transfer-Encoding";
        return false;
      }
      chunked = true;
    }
  }
  if (chunked && length_value) {
    error = "both Content-Length and Transfer-Encoding";
    return false;
  }
  if (chunked) {
    framing.kind = BodyFraming::Chunked;
  } else if (length_value) {
    const std::string_view v = *length_value;
    std::uint64_t n = 0;
    // Unsigned parsing refuses signs, spaces and values beyond 64 bits, and all of these are
    // reported as malformed.
    auto [ptr, ec] = std::from_chars(v.data(), v.data() + v.size(), n);
    if (v.empty() || ec != std::errc() || ptr != v.data() + v.size()) {
      error = "malformed Content-Length";
      return false;
    }
    // A length of 0 is marked as no body rather than a zero-length one.
    framing.kind = n == 0 ? BodyFraming::None : BodyFraming::Length;
    framing.length = n;
  }
  return true;
}

bool keep_alive_of(const HttpHeaders& headers, int minor, bool proxy_request) {
  // HTTP/1.1 keeps the connection by default and 1.0 closes it; a "close" token in any of these
  // headers wins over every "keep-alive".
  bool keep = minor >= 1;
  for (const auto& [name, value] : headers) {
    if (iequals(name, "Connection") || (proxy_request && iequals(name, "Proxy-Connection"))) {
      if (has_token(value, "close")) return false;
      if (has_token(value, "keep-alive")) keep = true;
    }
  }
  return keep;
}

}  // namespace

std::size_t find_head_end(std::string_view buffer) {
  // Looks for an LF followed by LF or CRLF and answers the index just past it: for "GET /
  // HTTP/1.1\r\n\r\n" the LF at 15 is followed by CRLF, giving 18, the whole length.
  for (std::size_t i = 0; i < buffer.size(); ++i) {
    if (buffer[i] != '\n') continue;
    if (i + 1 < buffer.size() && buffer[i + 1] == '\n') return i + 2;
    if (i + 2 < buffer.size() && buffer[i + 1] == '\r' && buffer[i + 2] == '\n') return i + 3;
  }
  return std::string_view::npos;
}

// The first match wins, so the later values of a repeated header are not seen.
const std::string_view* find_header(const HttpHeaders& headers, std::string_view name) {
  for (const auto& [n, v] : headers)
    if (iequals(n, name)) return &v;
  return nullptr;
}

std::optional<std::pair<std::string_view, std::uint16_t>> split_authority(
    std::string_view authority, std::uint16_t default_port) {
  std::string_view host;
  std::string_view rest;
  if (authority.starts_with('[')) {
    auto close = authority.find(']');
    // close < 2 refuses "[]", so the bracketed host has at least one character, and it may hold
    // only hex digits, colons and dots.
    if (close == std::string_view::npos || close < 2) return std::nullopt;
    host = authority.substr(1, close - 1);
    rest = authority.substr(close + 1);
    for (char c : host)
      if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') ||
            c == ':' || c == '.'))
        return std::nullopt;
  } else {
    // The last colon splits off the port, so an unbracketed IPv6 address fails the host check on
    // its colons.
    auto colon = authority.rfind(':');
    host = authority.substr(0, colon);
    rest = colon == std::string_view::npos ? std::string_view() : authority.substr(colon);
    if (host.empty() || host.size() > 253) return std::nullopt;
    for (char c : host)
      if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
            c == '-' || c == '.' || c == '_'))
        return std::nullopt;
  }
  std::uint16_t port = default_port;
  if (!rest.empty()) {
    // A port is a colon and one to five digits: "host:443" gives 443, while "host:" or
    // "host:123456" fail.
    if (rest.front() != ':' || rest.size() < 2 || rest.size() > 6) return std::nullopt;
    unsigned value = 0;
    auto digits = rest.substr(1);
    auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (ec != std::errc() || ptr != digits.data() + digits.size() || value == 0 || value > 65535)
      return std::nullopt;
    port = static_cast<std::uint16_t>(value);
  }
  // With default_port 0 a missing port fails here, which is how a CONNECT target is made to name
  // one.
  if (port == 0) return std::nullopt;
  return std::make_pair(host, port);
}

HttpParse<HttpRequestHead> parse_http_request_head(std::string_view text, HttpHeaders room) {
  HttpParse<HttpRequestHead> result;
  std::string_view rest = text;
  std::string_view request_line;
  if (!next_line(rest, request_line)) {
    result.error = "empty request";
    return result;
  }
  auto sp1 = request_line.find(' ');
  auto sp2 = sp1 == std::string_view::npos ? sp1 : request_line.find(' ', sp1 + 1);
  // Exactly two spaces are allowed, so a target holding a space is refused.
  if (sp2 == std::string_view::npos || request_line.find(' ', sp2 + 1) != std::string_view::npos) {
    result.error = "malformed request line";
    return result;
  }
  HttpRequestHead head;
  // The caller's header list is reused for its room only; its old entries are dropped.
  head.headers = std::move(room);
  head.headers.clear();
  std::string_view method = request_line.substr(0, sp1);
  std::string_view target = request_line.substr(sp1 + 1, sp2 - sp1 - 1);
  if (method.empty() || method.size() > 32 || target.empty()) {
    result.error = "malformed request line";
    return result;
  }
  for (char c : method)
    if (!is_token_char(c)) {
      result.error = "malformed method";
      return result;
    }
  for (char c : target)
    if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7f) {
      result.error = "malformed target";
      return result;
    }
  // Any version but 1.0 or 1.1 is answered with 505 rather than a plain malformed-request error.
  if (!parse_version(request_line.substr(sp2 + 1), head.minor_version)) {
    result.error_status = 505;
    result.error = "unsupported HTTP version";
    return result;
  }
  head.method = method;
  head.target = target;
  if (!parse_headers(rest, head.headers, result.error)) return result;
  if (method == "CONNECT") {
    auto authority = split_authority(target, 0);
    if (!authority) {
      result.error = "malformed CONNECT target";
      return result;
    }
    head.is_connect = true;
    head.host = authority->first;
    head.port = authority->second;
  } else {
    constexpr std::string_view scheme = "http://";
    if (target.size() < scheme.size() || !iequals(target.substr(0, scheme.size()), scheme)) {
      result.error_status = target.starts_with('/') ? 400 : 501;
      result.error = target.starts_with('/') ? "not a proxy request" : "unsupported scheme";
      return result;
    }
    std::string_view rest = target.substr(scheme.size());
    auto path_start = rest.find_first_of("/?#");
    std::string_view authority = rest.substr(0, path_start);
    // Credentials in the URL are not passed on as part of the host.
    if (auto at = authority.rfind('@'); at != std::string_view::npos)
      authority.remove_prefix(at + 1);
    auto split = split_authority(authority, 80);
    if (!split) {
      result.error = "malformed URL host";
      return result;
    }
    head.host = split->first;
    head.port = split->second;
    std::string_view path = path_start == std::string_view::npos ? "" : rest.substr(path_start);
    if (auto hash = path.find('#'); hash != std::string_view::npos) path = path.substr(0, hash);
    if (path.empty()) path = "/";
    head.origin_path = path;
    head.origin_path_lacks_slash = path.front() != '/';
  }
  // Conflicting or unsupported body framing fails the request here even when its target is good.
  if (!parse_framing(head.headers, head.body, result.error)) return result;
  head.keep_alive = keep_alive_of(head.headers, head.minor_version, true);
  result.head = std::move(head);
  return result;
}

HttpParse<HttpResponseHead> parse_http_response_head(std::string_view text,
                                                     std::string_view request_method,
                                                     HttpHeaders room) {
  HttpParse<HttpResponseHead> result;
  // Every response failure carries 502.
  result.error_status = 502;
  std::string_view rest = text;
  std::string_view status_line;
  if (!next_line(rest, status_line)) {
    result.error = "empty response";
    return result;
  }
  HttpResponseHead head;
  head.headers = std::move(room);
  head.headers.clear();
  // The shortest accepted line is "HTTP/1.1 200": version, space, three digits.
  if (status_line.size() < 12 || !parse_version(status_line.substr(0, 8), head.minor_version) ||
      status_line[8] != ' ') {
    result.error = "malformed status line";
    return result;
  }
  std::string_view code = status_line.substr(9, 3);
  auto [ptr, ec] = std::from_chars(code.data(), code.data() + 3, head.status);
  // A reason phrase is optional, but anything after the code must start with a space, so "HTTP/1.1
  // 2000" is refused.
  if (ec != std::errc() || ptr != code.data() + 3 || head.status < 100 ||
      (status_line.size() > 12 && status_line[12] != ' ')) {
    result.error = "malformed status line";
    return result;
  }
  if (!parse_headers(rest, head.headers, result.error)) return result;
  // These responses never carry a body, so their framing headers are neither checked nor used.
  const bool bodiless =
      request_method == "HEAD" || head.status < 200 || head.status == 204 || head.status == 304;
  if (!bodiless) {
    if (!parse_framing(head.headers, head.body, result.error)) return result;
    // Without either header the body runs until the server closes, which is also why keep_alive is
    // forced off below; Content-Length: 0 still counts as a header and gives no body.
    if (!find_header(head.headers, "Content-Length") &&
        !find_header(head.headers, "Transfer-Encoding"))
      head.body.kind = BodyFraming::UntilClose;
  }
  head.keep_alive = keep_alive_of(head.headers, head.minor_version, false) &&
                    head.body.kind != BodyFraming::UntilClose;
  result.head = std::move(head);
  return result;
}

}  // namespace corveln
