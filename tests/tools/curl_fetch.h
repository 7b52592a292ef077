#pragma once

#include <string>
#include <utility>

namespace corvelo::testing {

struct FetchOptions {
  FetchOptions(std::string proxy_url, bool through_tunnel = false, std::string login = "",
               std::string body = "", bool chunked = false)
      : proxy(std::move(proxy_url)),
        tunnel(through_tunnel),
        user_pwd(std::move(login)),
        post_body(std::move(body)),
        chunked_upload(chunked) {}
  std::string proxy;      // "http://127.0.0.1:port" or "socks5h://127.0.0.1:port"
  bool tunnel = false;    // CONNECT through an HTTP proxy
  std::string user_pwd;   // proxy credentials "user:pass"
  std::string post_body;  // POST when not empty
  bool chunked_upload = false;
};

struct FetchResult {
  int curl_code = 0;
  long status = 0;
  long proxy_error = 0;   // CURLINFO_PROXY_ERROR
  long connect_code = 0;  // the HTTP proxy's answer to CONNECT
  std::string body;
};

// One request with libcurl, proxy given explicitly and no proxy exceptions, 5 s at most.
FetchResult fetch(const std::string& url, const FetchOptions& options);

}  // namespace corvelo::testing
