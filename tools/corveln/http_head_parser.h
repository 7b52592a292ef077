#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace corveln {

// Parsed heads are views over the text they were parsed from, which must outlive them.
using HttpHeaders = std::vector<std::pair<std::string_view, std::string_view>>;

// How the end of a message body is found.
struct BodyFraming {
  enum Kind { None, Length, Chunked, UntilClose } kind = None;
  std::uint64_t length = 0;
};

struct HttpRequestHead {
  std::string_view method;
  std::string_view target;
  int minor_version = 1;  // HTTP/1.x
  HttpHeaders headers;
  // CONNECT authority, or the authority of an absolute "http://" URI.
  std::string_view host;
  std::uint16_t port = 0;
  // Path and query of an absolute URI ("/" when empty); a bare query ("?q") is sent with a "/"
  // before it.
  std::string_view origin_path;
  bool origin_path_lacks_slash = false;
  bool is_connect = false;
  bool keep_alive = true;
  BodyFraming body;
};

struct HttpResponseHead {
  int minor_version = 1;
  int status = 0;
  HttpHeaders headers;
  bool keep_alive = true;
  BodyFraming body;
};

// A parse result: the head, or the status code to answer and a short reason.
template <typename Head>
struct HttpParse {
  std::optional<Head> head;
  int error_status = 400;
  std::string error;
};

// Index just past the blank line that ends a head, or npos when none is in the buffer yet.
std::size_t find_head_end(std::string_view buffer);

// Parses a proxy request head (request line and header lines, blank line included or not).
// Only CONNECT and absolute "http://" targets are proxy requests; others are refused. The
// head's header list takes over the storage of `room`, so that a connection reuses one list
// from head to head.
HttpParse<HttpRequestHead> parse_http_request_head(std::string_view head, HttpHeaders room = {});

// Parses an origin server's response head; request_method decides whether a body follows.
HttpParse<HttpResponseHead> parse_http_response_head(std::string_view head,
                                                     std::string_view request_method,
                                                     HttpHeaders room = {});

// Case-insensitive header lookup; nullptr when absent.
const std::string_view* find_header(const HttpHeaders& headers, std::string_view name);

// Splits "host:port" or "[v6]:port"; nullopt when malformed. default_port is used when the
// port is absent and default_port is not zero.
std::optional<std::pair<std::string_view, std::uint16_t>> split_authority(
    std::string_view authority, std::uint16_t default_port);

}  // namespace corveln
