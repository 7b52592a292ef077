/*
 * Wraps an HttpTransfer in coroutine-facing calls. openHttpStream starts the transfer and suspends
 * until its head is in or it has ended, then hands over a stream that shares ownership of the
 * transfer. next and readAll take buffered body pieces and park the calling coroutine through
 * TransferNews, which registers it as the transfer's single waiter until the transfer wakes it.
 * fetchHttp chains the two to collect a whole response.
 */
#include "lib/core/http/http_stream.h"

#include "lib/core/http/http_transfer.h"

namespace corvelo {
namespace {

// Suspends until the transfer has news (head, data or its end).
struct TransferNews {
  HttpTransfer* transfer;
  // Always suspends. Callers test the transfer's state before awaiting, so resumption comes only
  // from the transfer's next wake.
  bool await_ready() const noexcept { return false; }
  void await_suspend(std::coroutine_handle<> waiter) const { transfer->setWaiter(waiter); }
  void await_resume() const noexcept {}
};

}  // namespace

HttpStream::HttpStream(std::shared_ptr<HttpTransfer> transfer) : transfer_(std::move(transfer)) {}

HttpStream::~HttpStream() {
  if (transfer_ && !transfer_->finished()) transfer_->cancel();
}

int HttpStream::status() const {
  return transfer_->status();
}

const HttpHeaders& HttpStream::headers() const {
  return transfer_->headers();
}

const std::string& HttpStream::url() const {
  return transfer_->url();
}

Task<std::optional<std::string>> HttpStream::next() {
  // The local owner keeps the transfer alive across suspensions, independently of transfer_.
  std::shared_ptr<HttpTransfer> t = transfer_;
  while (!t->hasData() && !t->finished()) co_await TransferNews{t.get()};
  // Buffered data is handed out before any error is raised, so pieces that arrived before a
  // failure still reach the reader.
  if (t->hasData()) co_return t->takeChunk();
  if (t->error()) std::rethrow_exception(t->error());
  co_return std::nullopt;
}

Task<std::string> HttpStream::readAll() {
  std::shared_ptr<HttpTransfer> t = transfer_;
  std::string body;
  for (;;) {
    if (t->hasData()) body += t->takeAll();
    // The loop stops only when the transfer is finished and drained. takeAll may unpause curl,
    // which can queue more data at once, so the loop checks again before it waits.
    if (t->finished() && !t->hasData()) break;
    if (!t->hasData()) co_await TransferNews{t.get()};
  }
  if (t->error()) std::rethrow_exception(t->error());
  co_return body;
}

void HttpStream::cancel() {
  transfer_->cancel();
}

Task<std::unique_ptr<HttpStream>> openHttpStream(HttpRequest request, CancelToken cancel) {
  std::shared_ptr<HttpTransfer> t = HttpTransfer::start(std::move(request), std::move(cancel));
  while (!t->headReady() && !t->finished()) co_await TransferNews{t.get()};
  // The transfer finished without a head, so it failed, and error() holds the cause.
  if (!t->headReady()) std::rethrow_exception(t->error());
  co_return std::make_unique<HttpStream>(std::move(t));
}

Task<HttpResponse> fetchHttp(HttpRequest request, CancelToken cancel) {
  std::unique_ptr<HttpStream> stream =
      co_await openHttpStream(std::move(request), std::move(cancel));
  HttpResponse response;
  response.body = co_await stream->readAll();
  response.status = stream->status();
  response.headers = stream->headers();
  response.url = stream->url();
  co_return response;
}

}  // namespace corvelo
