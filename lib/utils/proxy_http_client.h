#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "lib/core/async/task.h"
#include "lib/core/http/http_client.h"
#include "lib/core/http/http_client_adapter.h"
#include "lib/core/http/http_stream.h"

namespace corvelo {

// "PROXY " + `listenHost` + ":" + `httpPort`, read from the settings now.
Task<std::string> localProxyText();

// A platform client whose proxy is found per request, asynchronously, and bound to that one
// request, so requests opened at the same time each keep their own.
class DelayedProxyHttpClient {
 public:
  using Resolver = std::function<Task<std::string>(std::string url)>;
  explicit DelayedProxyHttpClient(Resolver resolver);

  // A request of that method and URL whose proxy text is already resolved ("DIRECT" when the
  // resolver gives none).
  Task<HttpRequest> openUrl(std::string method, std::string url);
  Task<HttpRequest> getUrl(std::string url) { return openUrl("GET", std::move(url)); }
  Task<HttpRequest> postUrl(std::string url) { return openUrl("POST", std::move(url)); }
  Task<HttpRequest> putUrl(std::string url) { return openUrl("PUT", std::move(url)); }
  Task<HttpRequest> deleteUrl(std::string url) { return openUrl("DELETE", std::move(url)); }

  // Both set the inner client's limit to 60 s, whatever they are given.
  void setConnectionTimeout(Duration ignored);
  void setIdleTimeout(Duration ignored);

  Task<std::unique_ptr<HttpStream>> send(HttpRequest request);
  // Requests in progress finish; new ones are refused.
  void close();

  static constexpr Duration kTimeout = std::chrono::seconds(60);

 private:
  Resolver resolver_;
  std::shared_ptr<HttpClient> inner_;
  bool closed_ = false;
};

// A request of the plain client interface: method, URL, headers and a body held as text, as
// a stream of byte pieces, or as a multipart body with its boundary.
struct ProxyRequest {
  std::string method = "GET";
  std::string url;
  HttpHeaders headers;
  std::optional<std::string> textBody;
  std::function<Task<std::optional<std::string>>()> byteStream;
  struct Multipart {
    std::string boundary;
    std::string body;
  };
  std::optional<Multipart> multipart;
};

struct ProxyStreamedResponse {
  std::unique_ptr<HttpStream> stream;  // the body, piece by piece
  int status = 0;
  std::optional<int64_t> contentLength;
  std::map<std::string, std::string> headers;  // each name with its values joined by ","
  bool isRedirect = false;
  bool persistentConnection = true;
  std::string reasonPhrase;
  ProxyRequest request;  // as sent
};

struct ProxyResponse {
  std::string body;
  int status = 0;
  std::map<std::string, std::string> headers;
  std::string reasonPhrase;
};

// A body for post, put and delete: text, bytes, or a JSON object (sent as its text). Any
// other JSON value is not written.
using ProxyBody = std::variant<std::monostate, std::string, std::vector<uint8_t>, nlohmann::json>;

// The HTTP client the AI chat hands its provider clients while the local proxy runs: every
// request goes through the local HTTP proxy as the settings name it at that moment. Text is
// sent as UTF-8.
class ProxyClientAdapter {
 public:
  ProxyClientAdapter();

  Task<ProxyStreamedResponse> send(ProxyRequest request);
  Task<ProxyResponse> get(std::string url, HttpHeaders headers = {});
  Task<ProxyResponse> post(std::string url, HttpHeaders headers = {}, ProxyBody body = {});
  Task<ProxyResponse> put(std::string url, HttpHeaders headers = {}, ProxyBody body = {});
  Task<ProxyResponse> del(std::string url, HttpHeaders headers = {}, ProxyBody body = {});
  void close();

  // The domain whose requests get "stream": true when they ask for an event stream.
  static constexpr const char* kOpenAiDomain = "api.openai.com";

 private:
  Task<ProxyResponse> whole(std::string method, std::string url, HttpHeaders headers,
                            ProxyBody body);
  std::shared_ptr<DelayedProxyHttpClient> client_;
};

// Joins every value of each response header with ",".
std::map<std::string, std::string> extractHeaders(const HttpHeaders& headers);
// The standard reason phrase of a status ("" when it has none).
std::string reasonPhraseOf(int status);
// The body of `send` for a text request: unchanged, or with "stream": true set for the
// OpenAI API when the request asks for an event stream.
std::string outgoingTextBody(bool isOpenAi, bool wantsStream, const std::string& body);

// The streaming client's adapter that sends every request through the local HTTP proxy, as
// the settings name it at the first fetch. Make a fresh one for each use.
class CorvelProxyAwareAdapter : public HttpClientAdapter {
 public:
  CorvelProxyAwareAdapter();
  explicit CorvelProxyAwareAdapter(std::shared_ptr<DefaultHttpClientAdapter> wrapped);
  Task<std::unique_ptr<HttpStream>> fetch(HttpRequest request, CancelToken cancel) override;
  void close() override;

 private:
  static Task<std::unique_ptr<HttpStream>> run(std::shared_ptr<DefaultHttpClientAdapter> wrapped,
                                               HttpRequest request, CancelToken cancel);
  std::shared_ptr<DefaultHttpClientAdapter> wrapped_;
};

}  // namespace corvelo
