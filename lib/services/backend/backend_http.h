#pragma once

#include <chrono>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "lib/core/async/task.h"

namespace corvelo {

// The account services' one road to the network, over the app's HTTP client: a whole request
// out, a whole answer back, every request bounded in time. Any status is an answer; only
// a failure to get one (refused, unreachable, time limit, a URL that does not parse) throws
// HttpTransportError.
struct BackendHttpRequest {
  std::string method = "GET";
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  std::chrono::milliseconds timeout{10000};         // the whole exchange; 0: none
  std::chrono::milliseconds connectTimeout{10000};  // reaching the server
  std::chrono::milliseconds receiveTimeout{0};      // no data for that long; 0: none
};

struct BackendHttpResponse {
  int status = 0;
  std::string contentType;
  std::string body;
};

class HttpTransportError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

Task<BackendHttpResponse> sendBackendHttp(BackendHttpRequest request);

}  // namespace corvelo
