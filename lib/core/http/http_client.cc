/*
 * Runs requests for HttpClient. The client's options fill what a request leaves unset, an optional
 * asynchronous proxy lookup runs, and openHttpStream gets a fresh per-transfer CancelToken that
 * both the caller's token and the client's closing_ token cancel through CancelLinks. Those links
 * are handed to the stream with keepWhileOpen, so cancellation still reaches the transfer while
 * the body is read. send awaits the streamed open and collects the whole body, the verb helpers
 * build a request and call send, and close cancels closing_.
 */
#include "lib/core/http/http_client.h"

namespace corvelo {
namespace {

// Cancels target when either source is cancelled, until the object dies.
class CancelLink {
 public:
  CancelLink(CancelToken source, CancelToken target) : source_(std::move(source)) {
    // target is captured by value; mutable lets the lambda call cancel on its copy.
    id_ = source_.onCancel([target]() mutable { target.cancel(); });
  }
  // Unregistering stops a later cancel of source from reaching target once the link is gone.
  ~CancelLink() {
    if (id_ != 0) source_.removeCallback(id_);
  }
  CancelLink(const CancelLink&) = delete;
  CancelLink& operator=(const CancelLink&) = delete;

 private:
  CancelToken source_;
  uint64_t id_ = 0;
};

// The transfer's token, cancelled by the caller's and by the client's closing for as long as
// the answer is read, not only until its headers are in.
struct TransferCancels {
  TransferCancels(const CancelToken& caller, const CancelToken& closing, const CancelToken& transfer)
      : byCaller(caller, transfer), byClose(closing, transfer) {}
  CancelLink byCaller;
  CancelLink byClose;
};

void applyOptions(const HttpClient::Options& options, HttpRequest& request) {
  // Each field is taken from options only where the request left it empty: a request
  // connectTimeout of 2s stays even if options say 10s.
  if (!request.connectTimeout) request.connectTimeout = options.connectTimeout;
  if (!request.receiveTimeout) request.receiveTimeout = options.receiveTimeout;
  if (!request.totalTimeout) request.totalTimeout = options.totalTimeout;
  if (!request.proxy) request.proxy = options.proxy;
  if (!request.caFile) request.caFile = options.caFile;
  if (!request.followRedirects) request.followRedirects = options.followRedirects;
  if (!request.maxRedirects) request.maxRedirects = options.maxRedirects;
  // A default header is added only for names the request does not already carry.
  for (const auto& [name, value] : options.defaultHeaders.entries()) {
    if (!request.headers.contains(name)) request.headers.add(name, value);
  }
}

}  // namespace

HttpClient::HttpClient() = default;

HttpClient::HttpClient(Options options) : options_(std::move(options)) {}

// Destruction closes, so requests still running are cancelled through closing_.
HttpClient::~HttpClient() {
  close();
}

void HttpClient::close() {
  // closed_ only answers closed(); open checks the closing token itself.
  closed_ = true;
  closing_.cancel();
}

Task<std::unique_ptr<HttpStream>> HttpClient::sendStreamed(HttpRequest request,
                                                           CancelToken cancel) {
  // Static, with copies: the client may be destroyed while the request runs.
  return open(options_, closing_, std::move(request), std::move(cancel));
}

Task<std::unique_ptr<HttpStream>> HttpClient::open(Options options, CancelToken closing,
                                                   HttpRequest request, CancelToken cancel) {
  if (closing.cancelled()) throw HttpError(HttpErrorKind::Cancelled, "Client is already closed");
  applyOptions(options, request);
  // A found proxy replaces whatever proxy the request or options set.
  if (options.findProxy) {
    request.proxy = co_await options.findProxy(request.url);
    // The lookup may outlast a cancel, and the transfer is not linked yet, so both tokens are
    // checked again here.
    if (closing.cancelled() || cancel.cancelled()) {
      throw HttpError(HttpErrorKind::Cancelled, "Request cancelled");
    }
  }
  // A separate token per transfer means cancelling it never cancels the caller's or the client's
  // own token.
  CancelToken transfer;
  // Linked before openHttpStream, so a cancel while headers are awaited already reaches the
  // transfer.
  auto cancels = std::make_shared<TransferCancels>(cancel, closing, transfer);
  auto opening = openHttpStream(std::move(request), transfer);
  std::unique_ptr<HttpStream> stream = co_await opening;
  // The stream keeps the links for its lifetime; freed at this coroutine's end, they would stop
  // cancels from reaching the body read.
  stream->keepWhileOpen(std::move(cancels));
  co_return stream;
}

Task<HttpResponse> HttpClient::send(HttpRequest request, CancelToken cancel) {
  std::unique_ptr<HttpStream> stream = co_await sendStreamed(std::move(request), cancel);
  HttpResponse response;
  // The whole body is read before status, headers and URL are taken; a 4xx or 5xx returns normally
  // here.
  response.body = co_await stream->readAll();
  response.status = stream->status();
  response.headers = stream->headers();
  response.url = stream->url();
  co_return response;
}

Task<HttpResponse> HttpClient::simple(std::string method, std::string url, std::string body,
                                      HttpHeaders headers) {
  HttpRequest request;
  request.method = std::move(method);
  request.url = std::move(url);
  request.body = std::move(body);
  request.headers = std::move(headers);
  // Returns send's task directly, with the caller's arguments moved into the request and no cancel
  // token.
  return send(std::move(request));
}

Task<HttpResponse> HttpClient::get(std::string url, HttpHeaders headers) {
  // Methods without a body pass an empty string.
  return simple("GET", std::move(url), "", std::move(headers));
}
Task<HttpResponse> HttpClient::head(std::string url, HttpHeaders headers) {
  return simple("HEAD", std::move(url), "", std::move(headers));
}
Task<HttpResponse> HttpClient::post(std::string url, std::string body, HttpHeaders headers) {
  return simple("POST", std::move(url), std::move(body), std::move(headers));
}
Task<HttpResponse> HttpClient::put(std::string url, std::string body, HttpHeaders headers) {
  return simple("PUT", std::move(url), std::move(body), std::move(headers));
}
Task<HttpResponse> HttpClient::patch(std::string url, std::string body, HttpHeaders headers) {
  return simple("PATCH", std::move(url), std::move(body), std::move(headers));
}
Task<HttpResponse> HttpClient::del(std::string url, HttpHeaders headers) {
  return simple("DELETE", std::move(url), "", std::move(headers));
}

}  // namespace corvelo
