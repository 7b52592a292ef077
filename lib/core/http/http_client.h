#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "lib/core/async/cancel_token.h"
#include "lib/core/async/task.h"
#include "lib/core/http/http_stream.h"
#include "lib/core/http/http_types.h"

namespace corvelo {

// The plain HTTP client: send a request, get the whole answer (any status is an answer; a
// 4xx or 5xx is not thrown). Its options fill what a request leaves unset. Each client owns
// its requests: close() (or destruction) cancels those still running, and a closed client
// refuses new ones.
class HttpClient {
 public:
  struct Options {
    std::optional<Duration> connectTimeout;
    // The longest silence while receiving (an idle limit, not a whole-transfer limit).
    std::optional<Duration> receiveTimeout;
    std::optional<Duration> totalTimeout;
    // A proxy text ("PROXY host:port" or "DIRECT") for every request...
    std::optional<std::string> proxy;
    // ...or one found per request, asynchronously, from its URL. Wins over proxy.
    std::function<Task<std::string>(std::string url)> findProxy;
    bool followRedirects = true;
    int maxRedirects = 5;
    // Trust anchors instead of the system's (see HttpRequest::caFile).
    std::optional<std::string> caFile;
    // Sent with every request unless the request sets the same field.
    HttpHeaders defaultHeaders;
  };

  HttpClient();
  explicit HttpClient(Options options);
  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  Options& options() { return options_; }

  Task<HttpResponse> send(HttpRequest request, CancelToken cancel = {});
  // The answer as it streams in: status and headers first, then the body piece by piece.
  Task<std::unique_ptr<HttpStream>> sendStreamed(HttpRequest request, CancelToken cancel = {});

  Task<HttpResponse> get(std::string url, HttpHeaders headers = {});
  Task<HttpResponse> head(std::string url, HttpHeaders headers = {});
  Task<HttpResponse> post(std::string url, std::string body, HttpHeaders headers = {});
  Task<HttpResponse> put(std::string url, std::string body, HttpHeaders headers = {});
  Task<HttpResponse> patch(std::string url, std::string body, HttpHeaders headers = {});
  Task<HttpResponse> del(std::string url, HttpHeaders headers = {});

  void close();
  bool closed() const { return closed_; }

 private:
  static Task<std::unique_ptr<HttpStream>> open(Options options, CancelToken closing,
                                                HttpRequest request, CancelToken cancel);
  Task<HttpResponse> simple(std::string method, std::string url, std::string body,
                            HttpHeaders headers);

  Options options_;
  CancelToken closing_;
  bool closed_ = false;
};

}  // namespace corvelo
