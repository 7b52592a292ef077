#pragma once

#include <curl/curl.h>

#include <coroutine>
#include <deque>
#include <exception>
#include <memory>
#include <optional>
#include <string>

#include "lib/core/async/cancel_token.h"
#include "lib/core/async/pending_work.h"
#include "lib/core/http/curl_multi_driver.h"
#include "lib/core/http/http_types.h"

typedef struct _GSource GSource;

namespace corvelo {

// One request on the shared curl multi handle: the easy handle, the answer's head, the body
// pieces not yet read, the receive limit's timer and the coroutine waiting for any of them.
// Lives on the main loop's thread.
class HttpTransfer : public CurlMultiDriver::Client,
                     public std::enable_shared_from_this<HttpTransfer> {
 public:
  // Throws HttpError for a bad URL or proxy text.
  static std::shared_ptr<HttpTransfer> start(HttpRequest request, CancelToken cancel);
  ~HttpTransfer() override;

  // Buffered body bytes above which curl is paused until the reader catches up.
  static constexpr size_t kPauseAbove = 1 << 20;

  bool headReady() const { return headReady_; }
  bool finished() const { return finished_; }
  bool hasData() const { return !chunks_.empty(); }
  int status() const { return status_; }
  const HttpHeaders& headers() const { return headers_; }
  const std::string& url() const { return effectiveUrl_; }
  std::exception_ptr error() const { return error_; }

  // Takes the next piece, or every piece joined.
  std::string takeChunk();
  std::string takeAll();

  // At most one coroutine waits at a time, for the head or for data.
  void setWaiter(std::coroutine_handle<> waiter) { waiter_ = waiter; }
  void cancel();

  void onCurlDone(CURLcode code) override;
  void onCurlActivity() override;

 private:
  explicit HttpTransfer(HttpRequest request);
  void configure(const std::string& proxyUrl);
  void fail(std::exception_ptr error);
  void wake();
  void afterTake();
  void touch();
  void armIdleTimer(Duration delay);
  void stopIdleTimer();
  void cleanup();

  static size_t onHeader(char* data, size_t size, size_t count, void* self);
  static size_t onWrite(char* data, size_t size, size_t count, void* self);
  static int onPrereq(void* self, char*, char*, int, int);
  static int onIdleTimer(void* self);

  HttpRequest request_;
  CURL* easy_ = nullptr;
  curl_slist* headerList_ = nullptr;
  char errorBuffer_[CURL_ERROR_SIZE] = {};

  int status_ = 0;
  HttpHeaders headers_;
  std::string effectiveUrl_;
  bool headReady_ = false;
  bool connected_ = false;
  bool finished_ = false;
  bool paused_ = false;
  std::exception_ptr error_;
  std::deque<std::string> chunks_;
  size_t buffered_ = 0;
  std::coroutine_handle<> waiter_;

  int64_t lastActivityUs_ = 0;
  GSource* idleTimer_ = nullptr;

  CancelToken cancel_;
  uint64_t cancelCallback_ = 0;
  std::optional<PendingWork> pending_;
};

}  // namespace corvelo
