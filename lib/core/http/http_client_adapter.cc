#include "lib/core/http/http_client_adapter.h"

namespace corvelo {

Task<std::unique_ptr<HttpStream>> DefaultHttpClientAdapter::fetch(HttpRequest request,
                                                                  CancelToken cancel) {
  if (!client_) {
    client_ = createHttpClient_ ? createHttpClient_() : std::make_unique<HttpClient>();
    // Redirects and limits are the streaming client's to decide, per request.
    client_->options().followRedirects = false;
  }
  return client_->sendStreamed(std::move(request), std::move(cancel));
}

void DefaultHttpClientAdapter::close() {
  if (client_) client_->close();
}

}  // namespace corvelo
