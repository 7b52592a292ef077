/*
 * Wraps a default adapter and sends each request through the app's local proxy, reading the
 * proxy's host and port from the settings before every request.
 */
#include "lib/services/ai/local_proxy_adapter.h"

#include "lib/utils/app_setting.h"

namespace corvelo {

LocalProxyAdapter::LocalProxyAdapter() : inner_(std::make_shared<DefaultHttpClientAdapter>()) {}

Task<std::unique_ptr<HttpStream>> LocalProxyAdapter::fetch(HttpRequest request,
                                                           CancelToken cancel) {
  // The static send holds inner_ through a shared copy rather than through this, so the request's
  // coroutine keeps the inner adapter alive.
  return send(inner_, std::move(request), std::move(cancel));
}

Task<std::unique_ptr<HttpStream>> LocalProxyAdapter::send(
    std::shared_ptr<DefaultHttpClientAdapter> inner, HttpRequest request, CancelToken cancel) {
  std::string host = co_await AppSetting::getUserStringConfig("listenHost", "127.0.0.1");
  int64_t port = co_await AppSetting::getUserIntConfig("httpPort", 2022);
  request.proxy = "PROXY " + host + ":" + std::to_string(port);
  request.connectTimeout = Duration(60'000);
  request.receiveTimeout = Duration(60'000);
  co_return co_await inner->fetch(std::move(request), std::move(cancel));
}

void LocalProxyAdapter::close() { inner_->close(); }

}  // namespace corvelo
