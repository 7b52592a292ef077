/*
 * Translates a backend request into the app's HTTP client request, awaits it, and returns the
 * status, content type and body. Client errors and a zero status become HttpTransportError.
 */
#include "lib/services/backend/backend_http.h"

#include "lib/core/http/http_stream.h"
#include "lib/core/http/http_types.h"

namespace corvelo {

Task<BackendHttpResponse> sendBackendHttp(BackendHttpRequest request) {
  HttpRequest r;
  r.method = std::move(request.method);
  r.url = std::move(request.url);
  for (auto& [name, value] : request.headers) r.headers.add(name, value);
  r.body = std::move(request.body);
  // Only positive limits are copied; zero leaves the HTTP client's own field untouched.
  if (request.timeout.count() > 0) r.totalTimeout = request.timeout;
  if (request.connectTimeout.count() > 0) r.connectTimeout = request.connectTimeout;
  if (request.receiveTimeout.count() > 0) r.receiveTimeout = request.receiveTimeout;
  r.proxy = "DIRECT";  // the account services always go direct
  HttpResponse resp;
  std::string failure;
  try {
    resp = co_await fetchHttp(std::move(r));
  } catch (const HttpError& e) {
    failure = e.what();
  }
  // A status of 0 counts as no answer even without an exception, so callers never see status 0.
  if (!failure.empty() || resp.status == 0)
    throw HttpTransportError(failure.empty() ? "no answer" : failure);
  BackendHttpResponse out;
  out.status = resp.status;
  out.contentType = resp.headers.get("Content-Type").value_or("");
  out.body = std::move(resp.body);
  co_return out;
}

}  // namespace corvelo
