#pragma once

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lib/core/async/scheduler.h"

namespace corvelo {

// Header fields in the order given or received; names compare without regard to case.
class HttpHeaders {
 public:
  using Entry = std::pair<std::string, std::string>;

  HttpHeaders() = default;
  HttpHeaders(std::initializer_list<Entry> entries) : entries_(entries) {}

  // The first value of name.
  std::optional<std::string> get(const std::string& name) const;
  // Every value of name joined with ", ", or none.
  std::optional<std::string> joined(const std::string& name) const;
  bool contains(const std::string& name) const { return get(name).has_value(); }
  void add(std::string name, std::string value);
  // Replaces every field of that name by one.
  void set(const std::string& name, std::string value);
  void remove(const std::string& name);

  const std::vector<Entry>& entries() const { return entries_; }
  bool empty() const { return entries_.empty(); }
  void clear() { entries_.clear(); }

 private:
  std::vector<Entry> entries_;
};

struct HttpRequest {
  std::string method = "GET";
  // Must start with "http://" or "https://": a URL without a scheme is refused.
  std::string url{};
  HttpHeaders headers{};
  std::string body{};
  // No value: no limit of our own (curl's 300 s default applies to connecting).
  std::optional<Duration> connectTimeout{};
  // The longest wait for any data once connected; not a limit on the whole transfer.
  std::optional<Duration> receiveTimeout{};
  std::optional<Duration> totalTimeout{};
  // "PROXY host:port" (the first entry of a "PROXY a:1; DIRECT" list counts) or "DIRECT".
  // Without a value the request goes direct, whatever the environment's proxy variables say.
  std::optional<std::string> proxy{};
  // A PEM file of trust anchors to use instead of the system's (a stand-in server's own
  // certificate in tests). Verification itself is never turned off.
  std::optional<std::string> caFile{};
  // Unset: no redirects are followed (the clients above set their own default).
  std::optional<bool> followRedirects{};
  std::optional<int> maxRedirects{};  // 5 when unset
};

struct HttpResponse {
  int status = 0;
  HttpHeaders headers;
  std::string body;
  // The URL of the answer, after redirects.
  std::string url;
};

enum class HttpErrorKind {
  InvalidUrl,     // no scheme, another scheme, malformed
  InvalidProxy,   // a proxy text that is neither "PROXY host:port" nor "DIRECT"
  InvalidHeader,  // a field name or value that would break the framing of the request
  Resolve,        // host or proxy name not found
  Connect,        // refused, unreachable, proxy refused the tunnel
  ConnectTimeout,
  ReceiveTimeout,  // no data for the receive limit
  TotalTimeout,
  Tls,         // handshake or certificate verification failed
  Connection,  // dropped, reset, incomplete or malformed answer
  TooManyRedirects,
  Cancelled,
  Other,
};

// A request that got no complete answer. An answer with a 4xx or 5xx status is not an error
// here; the clients above decide about statuses.
class HttpError : public std::runtime_error {
 public:
  HttpError(HttpErrorKind kind, const std::string& message, int curlCode = 0)
      : std::runtime_error(message), kind_(kind), curlCode_(curlCode) {}
  HttpErrorKind kind() const { return kind_; }
  int curlCode() const { return curlCode_; }
  bool isTimeout() const {
    return kind_ == HttpErrorKind::ConnectTimeout || kind_ == HttpErrorKind::ReceiveTimeout ||
           kind_ == HttpErrorKind::TotalTimeout;
  }

 private:
  HttpErrorKind kind_;
  int curlCode_;
};

// A parsed proxy text: "" for direct, else "http://host:port". Throws HttpError(InvalidProxy).
std::string proxyUrlFromText(const std::string& text);

// Throws HttpError(InvalidUrl) unless the URL starts with an http or https scheme.
void checkHttpUrl(const std::string& url);

// Throws HttpError(InvalidHeader) for an empty name, a name with a separator or a control
// character, or a value with a line break or NUL: such a field would inject lines.
void checkHttpHeaders(const HttpHeaders& headers);

// The status code of a status line ("HTTP/1.1 204 No Content" -> 204): its three digits after
// the first space, or 0 when the line has none.
int httpStatusOfLine(std::string_view line);

}  // namespace corvelo
