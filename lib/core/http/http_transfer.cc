/*
 * Drives one HTTP request through a libcurl easy handle on the shared multi driver and reports its
 * progress to one waiting coroutine. start validates the request, then defers configure and
 * registration with the driver until network_start releases and libcurl has loaded. The header,
 * write and prereq callbacks fill in the status, the headers and a queue of body chunks.
 * onCurlDone and fail both check finished_ first, so only the first end takes effect. Readers
 * drain the queue with takeChunk or takeAll, which unpause curl once the backlog shrinks. A GLib
 * timer enforces the receive limit, measured from the last activity.
 */
#include "lib/core/http/http_transfer.h"

#include <glib.h>

#include <algorithm>
#include <cctype>

#include "lib/core/deployment.h"
#include "lib/core/http/curl_library.h"
#include "lib/core/http/network_start.h"

namespace corvelo {
namespace {

std::string upper(std::string text) {
  // The cast to unsigned char keeps bytes above 127 valid input for toupper.
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

std::string trimLine(const char* data, size_t size) {
  std::string line(data, size);
  while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
  return line;
}

// connected is set by onPrereq once a connection is ready. It splits a timeout into the connect
// phase or the total phase.
HttpErrorKind kindOf(CURLcode code, bool connected) {
  switch (code) {
    case CURLE_UNSUPPORTED_PROTOCOL:
    case CURLE_URL_MALFORMAT:
      return HttpErrorKind::InvalidUrl;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
      return HttpErrorKind::Resolve;
    case CURLE_COULDNT_CONNECT:
    case CURLE_PROXY:
      return HttpErrorKind::Connect;
    case CURLE_OPERATION_TIMEDOUT:
      return connected ? HttpErrorKind::TotalTimeout : HttpErrorKind::ConnectTimeout;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
      return HttpErrorKind::Tls;
    case CURLE_TOO_MANY_REDIRECTS:
      return HttpErrorKind::TooManyRedirects;
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR:
    case CURLE_PARTIAL_FILE:
    case CURLE_GOT_NOTHING:
    case CURLE_WEIRD_SERVER_REPLY:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:
    case CURLE_BAD_CONTENT_ENCODING:
      return HttpErrorKind::Connection;
    default:
      return HttpErrorKind::Other;
  }
}

// These are the statuses that onHeader treats as an intermediate hop when redirects are followed.
bool isRedirect(int status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// Certificates a deployment trusts beyond the system's (a local stand-in's own, say): the
// file named by "trustAnchorsFile".
std::string extraTrustAnchors() { return deploymentString("trustAnchorsFile"); }

// Used as CAPATH only together with a deployment anchors file, so the system certificates still
// count.
constexpr const char* kSystemCertificateFolder = "/etc/ssl/certs";

}  // namespace

HttpTransfer::HttpTransfer(HttpRequest request) : request_(std::move(request)) {}

std::shared_ptr<HttpTransfer> HttpTransfer::start(HttpRequest request, CancelToken cancel) {
  // Both checks throw before any transfer object exists.
  checkHttpUrl(request.url);
  checkHttpHeaders(request.headers);
  const std::string proxyUrl = request.proxy ? proxyUrlFromText(*request.proxy) : "";
  std::shared_ptr<HttpTransfer> transfer(new HttpTransfer(std::move(request)));
  // Marks outstanding I/O. It is reset while paused and in cleanup.
  transfer->pending_.emplace(PendingWork::Kind::Io);
  transfer->cancel_ = cancel;
  // Deferred starts and the cancel callback hold only weak references, so they never keep a
  // dropped transfer alive.
  std::weak_ptr<HttpTransfer> weak = transfer;
  // Until the network is released and libcurl loaded, the transfer waits unconfigured (no curl
  // handle yet); a cancel meanwhile ends it without curl ever seeing it.
  network_start::whenReleased([weak, proxyUrl] {
    curl_library::whenLoaded([weak, proxyUrl] {
      auto alive = weak.lock();
      // The transfer was dropped, or cancelled while it waited. Nothing is configured, so curl
      // never sees it.
      if (!alive || alive->finished_) return;
      if (curl_library::failed()) {
        alive->fail(
            std::make_exception_ptr(HttpError(HttpErrorKind::Other, curl_library::failure())));
        return;
      }
      alive->configure(proxyUrl);
      CurlMultiDriver::instance().add(alive->easy_, alive);
    });
  });
  // The callback id is kept so that the destructor can unregister it.
  transfer->cancelCallback_ = transfer->cancel_.onCancel([weak] {
    if (auto alive = weak.lock()) alive->cancel();
  });
  return transfer;
}

void HttpTransfer::configure(const std::string& proxyUrl) {
  easy_ = curl().easy_init();
  CURL* e = easy_;
  curl().easy_setopt(e, CURLOPT_URL, request_.url.c_str());
  curl().easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
  curl().easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  // Keeps curl from using signals for its timeouts.
  curl().easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  // curl writes its detailed message here, and onCurlDone reads it.
  curl().easy_setopt(e, CURLOPT_ERRORBUFFER, errorBuffer_);
  curl().easy_setopt(e, CURLOPT_PRIVATE, this);
  curl().easy_setopt(e, CURLOPT_TCP_KEEPALIVE, 1L);

  // An explicit empty proxy keeps curl away from http_proxy and friends: the host writes
  // those variables for other programs, and an unproxied request must go direct.
  curl().easy_setopt(e, CURLOPT_PROXY, proxyUrl.c_str());
  // Likewise no_proxy must not turn a given proxy off (the host's scripts list loopback in it).
  curl().easy_setopt(e, CURLOPT_NOPROXY, proxyUrl.empty() ? "*" : "");
  curl().easy_setopt(e, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);

  // Certificates are always checked, for servers and for proxies.
  curl().easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L);
  // A value of 2 makes curl require the certificate name to match the host, for the server and for
  // the proxy.
  curl().easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L);
  curl().easy_setopt(e, CURLOPT_PROXY_SSL_VERIFYPEER, 1L);
  curl().easy_setopt(e, CURLOPT_PROXY_SSL_VERIFYHOST, 2L);
  if (request_.caFile && !request_.caFile->empty()) {
    curl().easy_setopt(e, CURLOPT_CAINFO, request_.caFile->c_str());
  } else if (const std::string extra = extraTrustAnchors(); !extra.empty()) {
    // The deployment's own anchors beside the system's, which stay in their folder (curl
    // copies the texts it is given).
    curl().easy_setopt(e, CURLOPT_CAINFO, extra.c_str());
    curl().easy_setopt(e, CURLOPT_CAPATH, kSystemCertificateFolder);
  }

  // No redirects are followed unless the request sets followRedirects to true.
  curl().easy_setopt(e, CURLOPT_FOLLOWLOCATION, request_.followRedirects.value_or(false) ? 1L : 0L);
  // A negative maxRedirects is clamped to 0. When unset, the limit is 5.
  curl().easy_setopt(e, CURLOPT_MAXREDIRS,
                     static_cast<long>(std::max(0, request_.maxRedirects.value_or(5))));
  if (request_.connectTimeout) {
    // The value is clamped to at least 1 ms, because 0 would give curl its default or no limit at
    // all.
    curl().easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS,
                       static_cast<long>(std::max<int64_t>(1, request_.connectTimeout->count())));
  }
  if (request_.totalTimeout) {
    curl().easy_setopt(e, CURLOPT_TIMEOUT_MS,
                       static_cast<long>(std::max<int64_t>(1, request_.totalTimeout->count())));
  }

  // Every callback receives this transfer through its matching DATA option.
  curl().easy_setopt(e, CURLOPT_HEADERFUNCTION, &HttpTransfer::onHeader);
  curl().easy_setopt(e, CURLOPT_HEADERDATA, this);
  curl().easy_setopt(e, CURLOPT_WRITEFUNCTION, &HttpTransfer::onWrite);
  curl().easy_setopt(e, CURLOPT_WRITEDATA, this);
  curl().easy_setopt(e, CURLOPT_PREREQFUNCTION, &HttpTransfer::onPrereq);
  curl().easy_setopt(e, CURLOPT_PREREQDATA, this);

  for (const auto& [name, value] : request_.headers.entries()) {
    // "Name;" is curl's way to send a header with an empty value.
    const std::string line = value.empty() ? name + ";" : name + ": " + value;
    // curl keeps a reference to this list rather than a copy, so it lives until cleanup frees it.
    headerList_ = curl().slist_append(headerList_, line.c_str());
  }
  // No "Expect: 100-continue" round trip before bodies.
  if (!request_.headers.contains("Expect"))
    headerList_ = curl().slist_append(headerList_, "Expect:");
  curl().easy_setopt(e, CURLOPT_HTTPHEADER, headerList_);
  // An empty Accept-Encoding lets curl offer and decode every encoding it supports. It is used
  // only when the caller set none.
  if (!request_.headers.contains("Accept-Encoding"))
    curl().easy_setopt(e, CURLOPT_ACCEPT_ENCODING, "");

  const std::string method = upper(request_.method.empty() ? "GET" : request_.method);
  // A GET with a body falls to the last branch. There it is sent with POSTFIELDS and CUSTOMREQUEST
  // "GET".
  if (method == "GET" && request_.body.empty()) {
    curl().easy_setopt(e, CURLOPT_HTTPGET, 1L);
  } else if (method == "HEAD") {
    curl().easy_setopt(e, CURLOPT_NOBODY, 1L);
  } else {
    if (!request_.body.empty() || method == "POST" || method == "PUT" || method == "PATCH") {
      curl().easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE,
                         static_cast<curl_off_t>(request_.body.size()));
      // curl does not copy POSTFIELDS. The body stays valid because request_ lives as long as the
      // transfer.
      curl().easy_setopt(e, CURLOPT_POSTFIELDS, request_.body.data());
    }
    // Once a body is set, curl sends POST by default. Any other method, such as DELETE without a
    // body, is named explicitly.
    if (method != "POST") curl().easy_setopt(e, CURLOPT_CUSTOMREQUEST, method.c_str());
  }
}

HttpTransfer::~HttpTransfer() {
  if (cancelCallback_ != 0) cancel_.removeCallback(cancelCallback_);
  stopIdleTimer();
  // Every finishing path has already run cleanup, which nulls easy_. So only a live, unfinished
  // handle is removed here.
  if (easy_ && !finished_) CurlMultiDriver::instance().remove(easy_);
  cleanup();
}

// Pointers are nulled after freeing, so a second call does nothing.
void HttpTransfer::cleanup() {
  if (easy_) curl().easy_cleanup(easy_);
  easy_ = nullptr;
  if (headerList_) curl().slist_free_all(headerList_);
  headerList_ = nullptr;
  pending_.reset();
}

size_t HttpTransfer::onHeader(char* data, size_t size, size_t count, void* self) {
  auto* t = static_cast<HttpTransfer*>(self);
  const size_t bytes = size * count;
  t->touch();
  // Once the head is ready, further header lines are trailers and are ignored.
  if (t->headReady_) return bytes;  // trailers
  const std::string line = trimLine(data, bytes);
  if (line.rfind("HTTP/", 0) == 0) {
    // A new answer starts: an interim 1xx or a redirect that curl follows.
    t->headers_.clear();
    t->status_ = httpStatusOfLine(line);
  } else if (line.empty()) {
    const bool interim = t->status_ < 200;
    // Example: a 301 with Location and followRedirects true keeps waiting for the next status
    // line. The same 301 with followRedirects unset ends the head with status 301.
    const bool followed = t->request_.followRedirects.value_or(false) && isRedirect(t->status_) &&
                          t->headers_.contains("Location");
    if (!interim && !followed) {
      t->headReady_ = true;
      char* url = nullptr;
      curl().easy_getinfo(t->easy_, CURLINFO_EFFECTIVE_URL, &url);
      t->effectiveUrl_ = url ? url : t->request_.url;
      // The waiter is not resumed here, inside curl's callback. The driver is asked to notify the
      // transfer instead.
      CurlMultiDriver::instance().notifyLater(t->weak_from_this());
    }
  } else if (const auto colon = line.find(':'); colon != std::string::npos) {
    std::string value = line.substr(colon + 1);
    // Only leading blanks are stripped here. trimLine has already removed the trailing CR and LF.
    value.erase(0, value.find_first_not_of(" \t"));
    t->headers_.add(line.substr(0, colon), std::move(value));
  }
  return bytes;
}

size_t HttpTransfer::onWrite(char* data, size_t size, size_t count, void* self) {
  auto* t = static_cast<HttpTransfer*>(self);
  const size_t bytes = size * count;
  // This is back-pressure. The piece is not stored; curl keeps it and delivers it again after
  // unpausing.
  if (t->buffered_ >= kPauseAbove) {
    // The reader is behind: curl keeps this piece and hands it again after unpausing. Waiting
    // on our own reader is no outstanding real work.
    t->paused_ = true;
    t->pending_.reset();
    return CURL_WRITEFUNC_PAUSE;
  }
  t->touch();
  t->chunks_.emplace_back(data, bytes);
  t->buffered_ += bytes;
  CurlMultiDriver::instance().notifyLater(t->weak_from_this());
  return bytes;
}

int HttpTransfer::onPrereq(void* self, char*, char*, int, int) {
  auto* t = static_cast<HttpTransfer*>(self);
  t->connected_ = true;
  // The test on idleTimer_ arms the timer only once, even when prereq runs again, for example for
  // a redirected request.
  if (t->request_.receiveTimeout && !t->idleTimer_) {
    t->touch();
    t->armIdleTimer(*t->request_.receiveTimeout);
  }
  return CURL_PREREQFUNC_OK;
}

void HttpTransfer::touch() {
  lastActivityUs_ = g_get_monotonic_time();
}

// The receive limit runs on the real clock, as curl's own limits do: it measures a real
// socket, so virtual time must not move it.
void HttpTransfer::armIdleTimer(Duration delay) {
  stopIdleTimer();
  // GLib takes whole milliseconds as guint, and a delay of 0 becomes 1 ms.
  idleTimer_ = g_timeout_source_new(static_cast<guint>(std::max<int64_t>(1, delay.count())));
  g_source_set_callback(idleTimer_, &HttpTransfer::onIdleTimer, this, nullptr);
  g_source_attach(idleTimer_, g_main_context_default());
}

void HttpTransfer::stopIdleTimer() {
  if (!idleTimer_) return;
  g_source_destroy(idleTimer_);
  g_source_unref(idleTimer_);
  idleTimer_ = nullptr;
}

int HttpTransfer::onIdleTimer(void* self) {
  auto* t = static_cast<HttpTransfer*>(self);
  // The source is released and cleared first, because returning G_SOURCE_REMOVE ends it and a
  // re-arm creates a new one.
  g_source_unref(t->idleTimer_);
  t->idleTimer_ = nullptr;
  if (t->finished_) return G_SOURCE_REMOVE;
  const Duration limit = *t->request_.receiveTimeout;
  const auto quietMs = (g_get_monotonic_time() - t->lastActivityUs_) / 1000;
  if (t->paused_) {
    t->armIdleTimer(limit);  // waiting on our reader, not on the server
  } else if (quietMs < limit.count()) {
    // Only the rest of the limit is waited for. With a 5000 ms limit and 3200 ms of quiet, the
    // timer is re-armed for 1800 ms.
    t->armIdleTimer(Duration(limit.count() - quietMs));
  } else {
    // fail may resume a waiter that drops the last owner, so this reference keeps the transfer
    // alive until the callback returns.
    auto keep = t->shared_from_this();
    t->fail(std::make_exception_ptr(
        HttpError(HttpErrorKind::ReceiveTimeout,
                  "Receive timeout: no data for " + std::to_string(limit.count()) + " ms")));
  }
  return G_SOURCE_REMOVE;
}

std::string HttpTransfer::takeChunk() {
  // Requires hasData(). Callers check it first.
  std::string chunk = std::move(chunks_.front());
  chunks_.pop_front();
  buffered_ -= chunk.size();
  afterTake();
  return chunk;
}

std::string HttpTransfer::takeAll() {
  std::string all;
  all.reserve(buffered_);
  for (auto& chunk : chunks_) all += chunk;
  chunks_.clear();
  buffered_ = 0;
  afterTake();
  return all;
}

void HttpTransfer::afterTake() {
  // The threshold gives hysteresis. Pausing happens at 1 MiB buffered, and resuming only once the
  // backlog falls below 512 KiB.
  if (!paused_ || finished_ || buffered_ >= kPauseAbove / 2) return;
  paused_ = false;
  pending_.emplace(PendingWork::Kind::Io);
  touch();
  // May hand data to onWrite at once; the reader looks at the queue again afterwards.
  curl().easy_pause(easy_, CURLPAUSE_CONT);
}

void HttpTransfer::cancel() {
  fail(std::make_exception_ptr(HttpError(HttpErrorKind::Cancelled, "Request cancelled")));
}

// The first end wins. The handle leaves the driver before cleanup frees it, and wake comes last
// because the waiter may destroy the transfer.
void HttpTransfer::fail(std::exception_ptr error) {
  if (finished_) return;
  finished_ = true;
  error_ = std::move(error);
  stopIdleTimer();
  if (easy_) CurlMultiDriver::instance().remove(easy_);
  cleanup();
  wake();
}

void HttpTransfer::onCurlDone(CURLcode code) {
  if (finished_) return;
  finished_ = true;
  stopIdleTimer();
  if (code != CURLE_OK) {
    // curl's detailed buffer is preferred over the generic text for the code.
    const std::string detail = errorBuffer_[0] ? errorBuffer_ : curl().easy_strerror(code);
    error_ = std::make_exception_ptr(HttpError(kindOf(code, connected_), detail, code));
  } else if (!headReady_) {
    long status = 0;
    curl().easy_getinfo(easy_, CURLINFO_RESPONSE_CODE, &status);
    char* url = nullptr;
    curl().easy_getinfo(easy_, CURLINFO_EFFECTIVE_URL, &url);
    status_ = static_cast<int>(status);
    effectiveUrl_ = url ? url : request_.url;
    headReady_ = true;
  }
  cleanup();
  wake();
}

void HttpTransfer::onCurlActivity() {
  wake();
}

void HttpTransfer::wake() {
  if (!waiter_) return;
  // The waiter is cleared before resuming, so a waiter that registers again during the resume is
  // not wiped out afterwards.
  std::coroutine_handle<> waiter = std::exchange(waiter_, {});
  waiter.resume();  // may destroy this transfer
}

}  // namespace corvelo
