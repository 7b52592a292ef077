/*
 * Performs one blocking GET through a libcurl easy handle and returns its status, content type and
 * at most kProbeBodyLimit bytes of body. keepBody is the write callback and fills answer.body
 * through CURLOPT_WRITEDATA. The handle and the header list are owned by unique_ptrs, so both are
 * freed on every return and throw.
 */
#include "lib/services/background/probe_fetch.h"

#include <curl/curl.h>

#include <memory>
#include <stdexcept>

namespace corvelo::background {

namespace {

size_t keepBody(char* data, size_t size, size_t count, void* target) {
  auto* body = static_cast<std::string*>(target);
  size_t n = size * count;
  // Bytes past the limit are dropped but still reported as taken, because libcurl aborts a
  // transfer whose callback returns less than it was given. With 65,000 bytes held and a
  // 16,384-byte chunk, 536 are kept and 16,384 are returned.
  if (body->size() < kProbeBodyLimit)
    body->append(data, std::min(n, kProbeBodyLimit - body->size()));
  return n;
}

}  // namespace

ProbeAnswer fetchForProbe(const std::string& url, const std::vector<std::string>& headers,
                          std::chrono::milliseconds limit, const std::string& caFile) {
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> easy(curl_easy_init(), curl_easy_cleanup);
  if (!easy) throw std::runtime_error("cannot start a request");
  curl_slist* list = nullptr;
  for (const auto& h : headers) list = curl_slist_append(list, h.c_str());
  std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> headerList(list, curl_slist_free_all);
  ProbeAnswer answer;
  // Zeroed so that error[0] tells whether libcurl wrote a message of its own.
  char error[CURL_ERROR_SIZE] = {};
  CURL* e = easy.get();
  curl_easy_setopt(e, CURLOPT_URL, url.c_str());
  curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(e, CURLOPT_HTTPHEADER, list);
  curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, static_cast<long>(limit.count()));
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(e, CURLOPT_PROXY, "");  // never the environment's proxy
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, keepBody);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, &answer.body);
  curl_easy_setopt(e, CURLOPT_ERRORBUFFER, error);
  if (!caFile.empty()) curl_easy_setopt(e, CURLOPT_CAINFO, caFile.c_str());
  // Only transport failures throw. An answer with any HTTP status, 404 included, is returned with
  // that status.
  CURLcode code = curl_easy_perform(e);
  if (code != CURLE_OK)
    throw std::runtime_error(error[0] ? error : curl_easy_strerror(code));
  long status = 0;
  curl_easy_getinfo(e, CURLINFO_RESPONSE_CODE, &status);
  answer.status = static_cast<int>(status);
  char* type = nullptr;
  curl_easy_getinfo(e, CURLINFO_CONTENT_TYPE, &type);
  if (type) answer.contentType = type;
  return answer;
}

}  // namespace corvelo::background
