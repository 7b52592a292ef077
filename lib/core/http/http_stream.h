#pragma once

#include <memory>
#include <optional>
#include <string>

#include "lib/core/async/cancel_token.h"
#include "lib/core/async/task.h"
#include "lib/core/http/http_types.h"

namespace corvelo {

class HttpTransfer;

// An answer whose body arrives piece by piece, as the server sends it. Destroying the stream
// before the end cancels the transfer.
class HttpStream {
 public:
  explicit HttpStream(std::shared_ptr<HttpTransfer> transfer);
  ~HttpStream();
  HttpStream(const HttpStream&) = delete;
  HttpStream& operator=(const HttpStream&) = delete;

  int status() const;
  const HttpHeaders& headers() const;
  // The URL of the answer, after redirects.
  const std::string& url() const;

  // The next piece of the body, or none at the end. Throws HttpError when the transfer fails
  // (after handing out what arrived before the failure).
  Task<std::optional<std::string>> next();
  // The rest of the body.
  Task<std::string> readAll();
  void cancel();
  // Something that lives as long as the stream (such as what cancels it from outside).
  void keepWhileOpen(std::shared_ptr<void> companion) { companion_ = std::move(companion); }

 private:
  std::shared_ptr<HttpTransfer> transfer_;
  std::shared_ptr<void> companion_;
};

// Sends request on the main loop and answers once the status and headers are in.
// Throws HttpError on a bad URL or proxy text, on failure before the headers, or when cancel
// is cancelled. Retries nothing.
Task<std::unique_ptr<HttpStream>> openHttpStream(HttpRequest request, CancelToken cancel = {});

// Sends request and reads the whole answer.
Task<HttpResponse> fetchHttp(HttpRequest request, CancelToken cancel = {});

}  // namespace corvelo
