#include "lib/services/ai/provider_http.h"

#include "lib/services/ai/ai_errors.h"
#include "lib/services/ai/utf8_stream_decoder.h"

namespace corvelo {

void requireHttpScheme(const std::string& baseUrl) {
  if (baseUrl.rfind("https://", 0) != 0 && baseUrl.rfind("http://", 0) != 0) {
    throw AIException("Invalid base URL: it must start with https:// or http://");
  }
}

std::string statusErrorText(const std::string& provider, const HttpStatusError& error) {
  const HttpResponse& response = error.response();
  return provider + " request failed, code: " + std::to_string(response.status) +
         ", body: " + toValidUtf8(response.body);
}

StreamCancelLink::StreamCancelLink(CancelToken token, HttpStream& stream)
    : token_(std::move(token)), id_(token_.onCancel([&stream] { stream.cancel(); })) {}

StreamCancelLink::~StreamCancelLink() {
  token_.removeCallback(id_);
}

std::unique_ptr<StreamingHttpClient> makeProviderHttpClient(
    std::shared_ptr<HttpClientAdapter> adapter) {
  auto client = std::make_unique<StreamingHttpClient>();
  if (adapter) client->setAdapter(std::move(adapter));
  return client;
}

}  // namespace corvelo
