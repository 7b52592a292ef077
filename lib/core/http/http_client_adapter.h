#pragma once

#include <functional>
#include <memory>

#include "lib/core/async/cancel_token.h"
#include "lib/core/async/task.h"
#include "lib/core/http/http_client.h"
#include "lib/core/http/http_stream.h"

namespace corvelo {

// What the streaming client sends its requests through. Wrap one to change how requests
// travel (for instance through a proxy) without touching the client.
class HttpClientAdapter {
 public:
  virtual ~HttpClientAdapter() = default;
  virtual Task<std::unique_ptr<HttpStream>> fetch(HttpRequest request, CancelToken cancel) = 0;
  virtual void close() {}
};

// Sends through a plain HttpClient, made on the first fetch (by the factory when one is set)
// and kept for later ones.
class DefaultHttpClientAdapter : public HttpClientAdapter {
 public:
  using Factory = std::function<std::unique_ptr<HttpClient>()>;

  DefaultHttpClientAdapter() = default;
  explicit DefaultHttpClientAdapter(Factory createHttpClient)
      : createHttpClient_(std::move(createHttpClient)) {}

  void setCreateHttpClient(Factory createHttpClient) {
    createHttpClient_ = std::move(createHttpClient);
  }
  Task<std::unique_ptr<HttpStream>> fetch(HttpRequest request, CancelToken cancel) override;
  void close() override;

 private:
  Factory createHttpClient_;
  std::unique_ptr<HttpClient> client_;
};

}  // namespace corvelo
