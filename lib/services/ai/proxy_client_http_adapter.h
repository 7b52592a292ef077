#pragma once

#include <memory>

#include "lib/core/http/http_client_adapter.h"
#include "lib/utils/proxy_http_client.h"

namespace corvelo {

// Lets the provider clients send through a ProxyClientAdapter (the local HTTP proxy, named by
// the settings per request) with the streaming client's adapter interface.
class ProxyClientHttpAdapter : public HttpClientAdapter {
 public:
  ProxyClientHttpAdapter();
  explicit ProxyClientHttpAdapter(std::shared_ptr<ProxyClientAdapter> client);

  Task<std::unique_ptr<HttpStream>> fetch(HttpRequest request, CancelToken cancel) override;
  void close() override;

 private:
  static Task<std::unique_ptr<HttpStream>> send(std::shared_ptr<ProxyClientAdapter> client,
                                                HttpRequest request, CancelToken cancel);
  std::shared_ptr<ProxyClientAdapter> client_;
};

}  // namespace corvelo
