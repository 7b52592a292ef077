/*
 * Layers client-wide defaults over the transfer adapter. prepare merges the base URL, default
 * headers, timeouts and redirect settings into each request, then runs the interceptors. stream
 * fetches through the adapter and rejects any status the validator refuses, and fetch then reads
 * the whole body. A refused status becomes an HttpStatusError that carries the status, headers,
 * URL and whatever body could be read.
 */
#include "lib/core/http/streaming_http_client.h"

namespace corvelo {
namespace {

// Without a custom validator, only 2xx statuses pass.
bool defaultValidateStatus(int status) {
  return status >= 200 && status < 300;
}

}  // namespace

HttpStatusError::HttpStatusError(HttpResponse response)
    : HttpError(HttpErrorKind::Other,
                "Http status error [" + std::to_string(response.status) + "]"),
      response_(std::move(response)) {}

StreamingHttpClient::StreamingHttpClient() : StreamingHttpClient(BaseOptions{}) {}

StreamingHttpClient::StreamingHttpClient(BaseOptions options)
    : options_(std::move(options)), adapter_(std::make_shared<DefaultHttpClientAdapter>()) {}

StreamingHttpClient::~StreamingHttpClient() = default;

void StreamingHttpClient::close() {
  if (adapter_) adapter_->close();
}

HttpRequest StreamingHttpClient::prepare(HttpRequest request) const {
  // Only a URL without a scheme is joined to the base.
  if (request.url.find("://") == std::string::npos && !options_.baseUrl.empty()) {
    std::string base = options_.baseUrl;
    if (!base.empty() && base.back() == '/' && !request.url.empty() && request.url[0] == '/') {
      base.pop_back();
    } else if (!base.empty() && base.back() != '/' && !request.url.empty() &&
               request.url[0] != '/') {
      base += '/';
    }
    request.url = base + request.url;
  }
  for (const auto& [name, value] : options_.headers.entries()) {
    // Default headers only fill in names the request lacks, compared without regard to case.
    if (!request.headers.contains(name)) request.headers.add(name, value);
  }
  if (!request.connectTimeout) request.connectTimeout = options_.connectTimeout;
  // sendTimeout serves as a second fallback for the connect timeout.
  if (!request.connectTimeout) request.connectTimeout = options_.sendTimeout;
  if (!request.receiveTimeout) request.receiveTimeout = options_.receiveTimeout;
  if (!request.followRedirects) request.followRedirects = options_.followRedirects;
  if (!request.maxRedirects) request.maxRedirects = options_.maxRedirects;
  // Interceptors run last and see the fully merged request.
  for (const auto& interceptor : interceptors_) interceptor(request);
  return request;
}

Task<std::unique_ptr<HttpStream>> StreamingHttpClient::stream(HttpRequest request,
                                                              CancelToken cancel) {
  // Static, with copies: the client may go away while the request runs.
  return run(adapter_, options_.validateStatus ? options_.validateStatus : defaultValidateStatus,
             prepare(std::move(request)), std::move(cancel));
}

Task<std::unique_ptr<HttpStream>> StreamingHttpClient::run(
    std::shared_ptr<HttpClientAdapter> adapter, std::function<bool(int)> validateStatus,
    HttpRequest request, CancelToken cancel) {
  std::unique_ptr<HttpStream> stream = co_await adapter->fetch(std::move(request), cancel);
  // The status is checked once the head is in, before the body is read.
  if (!validateStatus(stream->status())) {
    HttpResponse response;
    response.status = stream->status();
    response.headers = stream->headers();
    response.url = stream->url();
    try {
      response.body = co_await stream->readAll();
    } catch (const HttpError&) {
      // The status is the failure to report; a body cut short changes nothing.
    }
    // The error's kind is Other. Callers tell it apart from transport errors by its type and
    // response.
    throw HttpStatusError(std::move(response));
  }
  co_return stream;
}

Task<HttpResponse> StreamingHttpClient::fetch(HttpRequest request, CancelToken cancel) {
  std::unique_ptr<HttpStream> answer = co_await stream(std::move(request), std::move(cancel));
  HttpResponse response;
  // Once stream has returned, the status is already accepted. Only a transport failure while
  // reading can throw here.
  response.body = co_await answer->readAll();
  response.status = answer->status();
  response.headers = answer->headers();
  response.url = answer->url();
  co_return response;
}

Task<HttpResponse> StreamingHttpClient::get(std::string url, CancelToken cancel) {
  HttpRequest request;
  request.url = std::move(url);
  return fetch(std::move(request), std::move(cancel));
}

Task<HttpResponse> StreamingHttpClient::post(std::string url, std::string body,
                                             CancelToken cancel) {
  HttpRequest request;
  // No headers or timeouts are set here. prepare fills them from the client options.
  request.method = "POST";
  request.url = std::move(url);
  request.body = std::move(body);
  return fetch(std::move(request), std::move(cancel));
}

}  // namespace corvelo
