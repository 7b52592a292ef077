/*
 * Runs one blocking libcurl request through an explicitly given proxy and gathers the outcome into
 * a FetchResult. fetch configures an easy handle from FetchOptions. collect appends the response
 * body to result.body, and for chunked uploads supply feeds a copy of the body held in Upload.
 * After the transfer fetch reads the status, the proxy error and the CONNECT code, then frees the
 * header list and the handle.
 */
#include "tests/tools/curl_fetch.h"

#include <curl/curl.h>

#include <algorithm>

namespace corvelo::testing {
namespace {

std::size_t collect(char* data, std::size_t size, std::size_t n, void* user) {
  static_cast<std::string*>(user)->append(data, size * n);
  // Returning the full byte count tells libcurl the chunk was taken; any other value would abort
  // the transfer.
  return size * n;
}

struct Upload {
  std::string data;
  std::size_t offset = 0;
};

std::size_t supply(char* out, std::size_t size, std::size_t n, void* user) {
  auto* up = static_cast<Upload*>(user);
  // Takes what is left, capped at libcurl's buffer size; once offset reaches the end this is 0,
  // which libcurl reads as the end of the upload.
  std::size_t take = std::min(size * n, up->data.size() - up->offset);
  std::copy_n(up->data.data() + up->offset, take, out);
  up->offset += take;
  return take;
}

}  // namespace

FetchResult fetch(const std::string& url, const FetchOptions& options) {
  FetchResult result;
  CURL* curl = curl_easy_init();
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_PROXY, options.proxy.c_str());
  curl_easy_setopt(curl, CURLOPT_NOPROXY, "");
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, 5000L);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &result.body);
  if (options.tunnel) curl_easy_setopt(curl, CURLOPT_HTTPPROXYTUNNEL, 1L);
  if (!options.user_pwd.empty()) {
    curl_easy_setopt(curl, CURLOPT_PROXYUSERPWD, options.user_pwd.c_str());
    curl_easy_setopt(curl, CURLOPT_PROXYAUTH, CURLAUTH_BASIC);
  }
  Upload upload{options.post_body};
  curl_slist* headers = nullptr;
  if (!options.post_body.empty()) {
    curl_easy_setopt(curl, CURLOPT_POST, 1L);
    headers = curl_slist_append(headers, "Content-Type: application/octet-stream");
    if (options.chunked_upload) {
      headers = curl_slist_append(headers, "Transfer-Encoding: chunked");
      curl_easy_setopt(curl, CURLOPT_READFUNCTION, supply);
      curl_easy_setopt(curl, CURLOPT_READDATA, &upload);
    } else {
      curl_easy_setopt(curl, CURLOPT_POSTFIELDS, options.post_body.c_str());
    }
  }
  if (headers) curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  result.curl_code = curl_easy_perform(curl);
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &result.status);
  curl_easy_getinfo(curl, CURLINFO_PROXY_ERROR, &result.proxy_error);
  curl_easy_getinfo(curl, CURLINFO_HTTP_CONNECTCODE, &result.connect_code);
  if (headers) curl_slist_free_all(headers);
  curl_easy_cleanup(curl);
  return result;
}

}  // namespace corvelo::testing
