/*
 * Sends the AI chat's HTTP traffic through the local HTTP proxy named in the settings.
 * DelayedProxyHttpClient resolves a proxy text for each request in openUrl and hands the finished
 * request to one shared platform client in send, so callers open before they send, and both calls
 * refuse work after close. ProxyClientAdapter builds on it with a resolver that ignores the URL
 * and rereads listenHost and httpPort each time. Its send returns the body as a stream, while get,
 * post, put and del go through whole, which reads the full body and turns read failures or bodies
 * that are not UTF-8 into a 500 response. CorvelProxyAwareAdapter wraps the streaming client's
 * default adapter and installs, before each fetch, a client factory carrying the same proxy text.
 */
#include "lib/utils/proxy_http_client.h"

#include <algorithm>
#include <cctype>
#include <charconv>

#include "lib/core/json_depth.h"
#include "lib/utils/app_setting.h"

namespace corvelo {

namespace {

// The unsigned char cast keeps negative char values out of tolower, whose argument must be
// representable as unsigned char or be EOF.
std::string lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

std::string hostOf(const std::string& url) {
  size_t start = url.find("://");
  start = start == std::string::npos ? 0 : start + 3;
  size_t end = url.find_first_of("/?#", start);
  std::string authority =
      url.substr(start, end == std::string::npos ? std::string::npos : end - start);
  size_t at = authority.rfind('@');
  if (at != std::string::npos) authority = authority.substr(at + 1);
  if (!authority.empty() && authority.front() == '[')
    return authority.substr(0, authority.find(']') + 1);
  return lower(authority.substr(0, authority.find(':')));
}

// Checks strict UTF-8. Each lead byte sets one to three continuation bytes, and the decoded value
// must not be an overlong form, must not exceed U+10FFFF and must not be a surrogate.
bool isValidUtf8(const std::string& s) {
  size_t i = 0;
  while (i < s.size()) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    size_t extra;
    uint32_t cp;
    if (c < 0x80) {
      ++i;
      continue;
    } else if ((c & 0xE0) == 0xC0) {
      extra = 1, cp = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
      extra = 2, cp = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
      extra = 3, cp = c & 0x07;
    } else {
      return false;
    }
    // A sequence cut off by the end fails: for "\xC3" alone, i + 1 >= 1.
    if (i + extra >= s.size()) return false;
    for (size_t k = 1; k <= extra; ++k) {
      unsigned char d = static_cast<unsigned char>(s[i + k]);
      if ((d & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (d & 0x3F);
    }
    // These are the smallest values each length may encode. "\xC0\x80" decodes to 0, which is
    // below 0x80, so it is rejected as overlong.
    static constexpr uint32_t kMin[] = {0, 0x80, 0x800, 0x10000};
    if (cp < kMin[extra] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += extra + 1;
  }
  return true;
}

bool isRedirectStatus(int status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// Gives a value only for a whole non-negative decimal number. "12" gives 12, while "12 ", "-1" and
// "abc" give none.
std::optional<int64_t> contentLengthOf(const HttpHeaders& headers) {
  auto value = headers.get("content-length");
  if (!value) return std::nullopt;
  int64_t n = 0;
  auto [end, ec] = std::from_chars(value->data(), value->data() + value->size(), n);
  if (ec != std::errc() || end != value->data() + value->size() || n < 0) return std::nullopt;
  return n;
}

// Resolver for ProxyClientAdapter. The URL plays no part, so every request gets the proxy the
// settings name at the moment it is opened.
Task<std::string> ignoreUrlAndAskSettings(std::string) {
  return localProxyText();
}

}  // namespace

Task<std::string> localProxyText() {
  std::string host = co_await AppSetting::getUserStringConfig("listenHost", "127.0.0.1");
  int64_t port = co_await AppSetting::getUserIntConfig("httpPort", 2022);
  co_return "PROXY " + host + ":" + std::to_string(port);
}

// Names are lowercased so that different spellings merge. Repeated values are joined with a bare
// ",", in the order entries() gives them: two Set-Cookie values a and b give "set-cookie": "a,b".
std::map<std::string, std::string> extractHeaders(const HttpHeaders& headers) {
  std::map<std::string, std::string> out;
  for (const auto& [name, value] : headers.entries()) {
    std::string key = lower(name);
    auto it = out.find(key);
    if (it == out.end())
      out.emplace(key, value);
    else
      it->second += "," + value;
  }
  return out;
}

std::string reasonPhraseOf(int status) {
  static const std::map<int, const char*> phrases = {{100, "Continue"},
                                                     {101, "Switching Protocols"},
                                                     {200, "OK"},
                                                     {201, "Created"},
                                                     {202, "Accepted"},
                                                     {204, "No Content"},
                                                     {206, "Partial Content"},
                                                     {301, "Moved Permanently"},
                                                     {302, "Found"},
                                                     {303, "See Other"},
                                                     {304, "Not Modified"},
                                                     {307, "Temporary Redirect"},
                                                     {308, "Permanent Redirect"},
                                                     {400, "Bad Request"},
                                                     {401, "Unauthorized"},
                                                     {403, "Forbidden"},
                                                     {404, "Not Found"},
                                                     {405, "Method Not Allowed"},
                                                     {408, "Request Timeout"},
                                                     {409, "Conflict"},
                                                     {413, "Payload Too Large"},
                                                     {415, "Unsupported Media Type"},
                                                     {422, "Unprocessable Entity"},
                                                     {429, "Too Many Requests"},
                                                     {500, "Internal Server Error"},
                                                     {501, "Not Implemented"},
                                                     {502, "Bad Gateway"},
                                                     {503, "Service Unavailable"},
                                                     {504, "Gateway Timeout"}};
  // Statuses missing from the table, such as 418, give an empty phrase.
  auto it = phrases.find(status);
  return it == phrases.end() ? std::string() : it->second;
}

std::string outgoingTextBody(bool isOpenAi, bool wantsStream, const std::string& body) {
  if (!isOpenAi || !wantsStream) return body;
  // The literal check skips the parse when the flag is already present in compact form. A body
  // written as "stream": true, with a space, is parsed and rewritten instead.
  if (body.find("\"stream\":true") != std::string::npos) return body;
  // Keeps the members in the order the caller wrote them.
  nlohmann::ordered_json parsed = parseBoundedJson<nlohmann::ordered_json>(body);
  // Bodies that fail to parse, or that parse to something other than an object, go out as given.
  if (parsed.is_discarded() || !parsed.is_object()) return body;
  // Overwrites any existing value: {"model":"m","stream":false} becomes
  // {"model":"m","stream":true}, with members in their first order and dumped without spaces.
  parsed["stream"] = true;
  return parsed.dump();
}

// --- DelayedProxyHttpClient ---

DelayedProxyHttpClient::DelayedProxyHttpClient(Resolver resolver)
    : resolver_(std::move(resolver)), inner_(std::make_shared<HttpClient>()) {
  // Both limits start at kTimeout, and the two setters below keep them there.
  inner_->options().connectTimeout = kTimeout;
  inner_->options().receiveTimeout = kTimeout;
}

void DelayedProxyHttpClient::setConnectionTimeout(Duration) {
  inner_->options().connectTimeout = kTimeout;
}

void DelayedProxyHttpClient::setIdleTimeout(Duration) {
  inner_->options().receiveTimeout = kTimeout;
}

Task<HttpRequest> DelayedProxyHttpClient::openUrl(std::string method, std::string url) {
  // Checked here and again in send, so a request opened before close is refused if it is sent
  // after close.
  if (closed_) throw HttpError(HttpErrorKind::Cancelled, "Client is already closed");
  std::string proxy;
  if (resolver_) proxy = co_await resolver_(url);
  HttpRequest request;
  request.method = std::move(method);
  request.url = std::move(url);
  // An absent resolver or an empty result means a direct connection.
  request.proxy = proxy.empty() ? std::string("DIRECT") : proxy;
  co_return request;
}

Task<std::unique_ptr<HttpStream>> DelayedProxyHttpClient::send(HttpRequest request) {
  if (closed_) throw HttpError(HttpErrorKind::Cancelled, "Client is already closed");
  return inner_->sendStreamed(std::move(request));
}

void DelayedProxyHttpClient::close() {
  closed_ = true;
}

// --- ProxyClientAdapter ---

ProxyClientAdapter::ProxyClientAdapter()
    : client_(std::make_shared<DelayedProxyHttpClient>(&ignoreUrlAndAskSettings)) {
  client_->setConnectionTimeout(DelayedProxyHttpClient::kTimeout);
  client_->setIdleTimeout(DelayedProxyHttpClient::kTimeout);
}

void ProxyClientAdapter::close() {
  client_->close();
}

Task<ProxyStreamedResponse> ProxyClientAdapter::send(ProxyRequest request) {
  // The local copy holds a reference to the client for the whole coroutine, independent of the
  // member.
  auto client = client_;
  // This is a substring test on the host, so any host that contains api.openai.com counts.
  bool isOpenAi = hostOf(request.url).find(kOpenAiDomain) != std::string::npos;
  std::optional<std::string> accept = request.headers.get("accept");
  // Streaming is wanted when Accept is exactly text/event-stream, or when the text body already
  // carries the compact flag. In the second case outgoingTextBody leaves the body unchanged.
  bool wantsStream = accept && *accept == "text/event-stream";
  if (request.textBody && request.textBody->find("\"stream\":true") != std::string::npos)
    wantsStream = true;

  HttpRequest out = co_await client->openUrl(request.method, request.url);
  // The caller's headers are copied first, so the Content-Type settings below replace theirs.
  for (const auto& [name, value] : request.headers.entries()) out.headers.set(name, value);
  std::optional<std::string> type = request.headers.get("content-type");
  // Any JSON content type, matched without regard to case, is rewritten to state UTF-8 explicitly.
  if (type && lower(*type).find("application/json") != std::string::npos)
    out.headers.set("Content-Type", "application/json; charset=utf-8");

  // Only one body kind is sent, checked in this order: a byte stream wins over text, and text wins
  // over multipart.
  if (request.byteStream) {
    // The runtime's requests carry their body whole: the pieces are gathered first.
    while (true) {
      // An empty optional ends the stream; pieces are appended in the order they arrive.
      std::optional<std::string> piece = co_await request.byteStream();
      if (!piece) break;
      out.body += *piece;
    }
  } else if (request.textBody) {
    out.body = outgoingTextBody(isOpenAi, wantsStream, *request.textBody);
  } else if (request.multipart) {
    // The boundary in the header comes from the multipart value itself, so it matches the
    // separators in the body.
    out.headers.set("Content-Type", "multipart/form-data; boundary=" + request.multipart->boundary);
    out.body = request.multipart->body;
  }

  // Status and headers are read once the stream is open. The body stays unread in response.stream
  // for the caller.
  std::unique_ptr<HttpStream> stream = co_await client->send(std::move(out));
  ProxyStreamedResponse response;
  response.status = stream->status();
  response.contentLength = contentLengthOf(stream->headers());
  response.headers = extractHeaders(stream->headers());
  response.isRedirect = isRedirectStatus(response.status);
  std::optional<std::string> connection = stream->headers().get("connection");
  // Only an explicit "close", in any case, ends persistence; a missing header counts as
  // keep-alive.
  response.persistentConnection = !(connection && lower(*connection) == "close");
  response.reasonPhrase = reasonPhraseOf(response.status);
  response.stream = std::move(stream);
  // Moved in last, after every use of the request above.
  response.request = std::move(request);
  co_return response;
}

// The four verbs differ only in method name, and get sends no body.
Task<ProxyResponse> ProxyClientAdapter::get(std::string url, HttpHeaders headers) {
  return whole("GET", std::move(url), std::move(headers), ProxyBody{});
}
Task<ProxyResponse> ProxyClientAdapter::post(std::string url, HttpHeaders headers, ProxyBody body) {
  return whole("POST", std::move(url), std::move(headers), std::move(body));
}
Task<ProxyResponse> ProxyClientAdapter::put(std::string url, HttpHeaders headers, ProxyBody body) {
  return whole("PUT", std::move(url), std::move(headers), std::move(body));
}
Task<ProxyResponse> ProxyClientAdapter::del(std::string url, HttpHeaders headers, ProxyBody body) {
  return whole("DELETE", std::move(url), std::move(headers), std::move(body));
}

Task<ProxyResponse> ProxyClientAdapter::whole(std::string method, std::string url,
                                              HttpHeaders headers, ProxyBody body) {
  auto client = client_;
  HttpRequest out = co_await client->openUrl(std::move(method), std::move(url));
  for (const auto& [name, value] : headers.entries()) out.headers.set(name, value);
  // A JSON value that is not an object, like a monostate body, leaves the body empty.
  if (const auto* text = std::get_if<std::string>(&body)) {
    out.body = *text;
  } else if (const auto* bytes = std::get_if<std::vector<uint8_t>>(&body)) {
    out.body.assign(bytes->begin(), bytes->end());
  } else if (const auto* json = std::get_if<nlohmann::json>(&body)) {
    if (json->is_object()) out.body = json->dump();
  }
  // Failures while opening or sending reach the caller; only reading the body is caught below.
  std::unique_ptr<HttpStream> stream = co_await client->send(std::move(out));
  ProxyResponse response;
  response.status = stream->status();
  response.headers = extractHeaders(stream->headers());
  response.reasonPhrase = reasonPhraseOf(response.status);
  std::string failure;
  try {
    std::string bytes = co_await stream->readAll();
    // A body that is not strict UTF-8 is discarded rather than passed on as text.
    if (isValidUtf8(bytes))
      response.body = std::move(bytes);
    else
      failure = "the body is not valid UTF-8";
  } catch (const std::exception& e) {
    failure = e.what();
  }
  // On any read failure the status becomes 500 and the message becomes the body, while the headers
  // stay those of the real response.
  if (!failure.empty()) {
    response.body = "Error processing response: " + failure;
    response.status = 500;
    response.reasonPhrase = "Error processing response";
  }
  co_return response;
}

// --- CorvelProxyAwareAdapter ---

CorvelProxyAwareAdapter::CorvelProxyAwareAdapter()
    : wrapped_(std::make_shared<DefaultHttpClientAdapter>()) {}

CorvelProxyAwareAdapter::CorvelProxyAwareAdapter(std::shared_ptr<DefaultHttpClientAdapter> wrapped)
    : wrapped_(std::move(wrapped)) {}

Task<std::unique_ptr<HttpStream>> CorvelProxyAwareAdapter::fetch(HttpRequest request,
                                                                 CancelToken cancel) {
  // run is static and takes the wrapped adapter by value, so its own reference keeps the adapter
  // for the length of the fetch.
  return run(wrapped_, std::move(request), std::move(cancel));
}

Task<std::unique_ptr<HttpStream>> CorvelProxyAwareAdapter::run(
    std::shared_ptr<DefaultHttpClientAdapter> wrapped, HttpRequest request, CancelToken cancel) {
  // Read on every fetch, so a settings change reaches the factory of the next fetch. Whether a new
  // client is built from that factory is up to the wrapped adapter.
  std::string proxy = co_await localProxyText();
  // The factory captures the proxy text by value, so the text stays valid after run returns.
  DefaultHttpClientAdapter::Factory factory = [proxy] {
    auto client = std::make_unique<HttpClient>();
    client->options().proxy = proxy;
    return client;
  };
  wrapped->setCreateHttpClient(std::move(factory));
  std::unique_ptr<HttpStream> stream =
      co_await wrapped->fetch(std::move(request), std::move(cancel));
  co_return stream;
}

void CorvelProxyAwareAdapter::close() {
  wrapped_->close();
}

}  // namespace corvelo
