#pragma once

#include <memory>

#include "lib/core/http/http_client_adapter.h"

namespace corvelo {

// Sends every request through the app's local HTTP proxy: "PROXY " + the setting `listenHost`
// (default "127.0.0.1") + ":" + the int setting `httpPort` (default 2022), read per request,
// with connect and idle limits of 60 s. The AI clients use it for the user's own keys while
// the proxy runs.
class LocalProxyAdapter : public HttpClientAdapter {
 public:
  LocalProxyAdapter();
  Task<std::unique_ptr<HttpStream>> fetch(HttpRequest request, CancelToken cancel) override;
  void close() override;

 private:
  static Task<std::unique_ptr<HttpStream>> send(std::shared_ptr<DefaultHttpClientAdapter> inner,
                                                HttpRequest request, CancelToken cancel);
  std::shared_ptr<DefaultHttpClientAdapter> inner_;
};

}  // namespace corvelo
