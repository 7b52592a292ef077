/*
 * Adapts a ProxyClientAdapter to the HttpClientAdapter interface: fetch copies the method, URL,
 * headers and body into a ProxyRequest, awaits the proxy's streamed response and hands its stream
 * back. The default constructor makes its own proxy client, and close passes straight through to
 * the shared one.
 */
#include "lib/services/ai/proxy_client_http_adapter.h"

namespace corvelo {

ProxyClientHttpAdapter::ProxyClientHttpAdapter()
    : ProxyClientHttpAdapter(std::make_shared<ProxyClientAdapter>()) {}

ProxyClientHttpAdapter::ProxyClientHttpAdapter(std::shared_ptr<ProxyClientAdapter> client)
    : client_(std::move(client)) {}

Task<std::unique_ptr<HttpStream>> ProxyClientHttpAdapter::fetch(HttpRequest request,
                                                                CancelToken cancel) {
  // send takes the shared pointer by value, so the proxy client stays alive for the whole
  // coroutine even if this adapter is destroyed first.
  return send(client_, std::move(request), std::move(cancel));
}

Task<std::unique_ptr<HttpStream>> ProxyClientHttpAdapter::send(
    std::shared_ptr<ProxyClientAdapter> client, HttpRequest request, CancelToken cancel) {
  ProxyRequest out;
  out.method = request.method;
  out.url = request.url;
  out.headers = request.headers;
  // A text body is set when there is one, or whenever the method is POST, so a POST with an empty
  // body still sends an empty text body while a bodiless GET sends none.
  if (!request.body.empty() || request.method == "POST") out.textBody = request.body;
  ProxyStreamedResponse response = co_await client->send(std::move(out));
  // The proxy client takes no cancel token: a stop that came while connecting ends it here.
  if (cancel.cancelled()) {
    response.stream->cancel();
    throw HttpError(HttpErrorKind::Cancelled, "Request cancelled");
  }
  co_return std::move(response.stream);
}

void ProxyClientHttpAdapter::close() {
  client_->close();
}

}  // namespace corvelo
