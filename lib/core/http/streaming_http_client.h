#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "lib/core/async/cancel_token.h"
#include "lib/core/async/task.h"
#include "lib/core/http/http_client_adapter.h"
#include "lib/core/http/http_stream.h"

namespace corvelo {

// An answer whose status the client's validateStatus rejected; carries the whole answer.
class HttpStatusError : public HttpError {
 public:
  explicit HttpStatusError(HttpResponse response);
  const HttpResponse& response() const { return response_; }

 private:
  HttpResponse response_;
};

// The streaming HTTP client: base options, an adapter that carries the requests, request
// interceptors, and answers either streamed or whole. An answer whose status fails
// validateStatus (by default anything outside 200..299) is thrown as HttpStatusError.
class StreamingHttpClient {
 public:
  struct BaseOptions {
    // Put before a request URL that has no scheme of its own.
    std::string baseUrl;
    HttpHeaders headers;
    std::optional<Duration> connectTimeout;
    std::optional<Duration> receiveTimeout;
    // The request bodies here are small and go out with the connection; a send limit bounds
    // connecting when no connect limit is set.
    std::optional<Duration> sendTimeout;
    std::function<bool(int status)> validateStatus;
    bool followRedirects = true;
    int maxRedirects = 5;
  };
  // Runs before every request, in order; may change it.
  using RequestInterceptor = std::function<void(HttpRequest& request)>;

  StreamingHttpClient();
  explicit StreamingHttpClient(BaseOptions options);
  ~StreamingHttpClient();
  StreamingHttpClient(const StreamingHttpClient&) = delete;
  StreamingHttpClient& operator=(const StreamingHttpClient&) = delete;

  BaseOptions& options() { return options_; }
  const std::shared_ptr<HttpClientAdapter>& adapter() const { return adapter_; }
  void setAdapter(std::shared_ptr<HttpClientAdapter> adapter) { adapter_ = std::move(adapter); }
  void addInterceptor(RequestInterceptor interceptor) {
    interceptors_.push_back(std::move(interceptor));
  }

  // Status and headers validated, body to read piece by piece.
  Task<std::unique_ptr<HttpStream>> stream(HttpRequest request, CancelToken cancel = {});
  // The whole answer, validated.
  Task<HttpResponse> fetch(HttpRequest request, CancelToken cancel = {});
  Task<HttpResponse> get(std::string url, CancelToken cancel = {});
  Task<HttpResponse> post(std::string url, std::string body, CancelToken cancel = {});

  void close();

 private:
  HttpRequest prepare(HttpRequest request) const;
  static Task<std::unique_ptr<HttpStream>> run(std::shared_ptr<HttpClientAdapter> adapter,
                                               std::function<bool(int)> validateStatus,
                                               HttpRequest request, CancelToken cancel);

  BaseOptions options_;
  std::shared_ptr<HttpClientAdapter> adapter_;
  std::vector<RequestInterceptor> interceptors_;
};

}  // namespace corvelo
