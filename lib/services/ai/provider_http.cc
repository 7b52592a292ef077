/*
 * Holds the request path the provider clients share: scheme checking, status error text, a link
 * that stops a body stream on cancel, and streamServerSentEvents. That function encodes the body
 * off the loop, opens the answer within the time limits, feeds each piece to an SSE parser and
 * hands out the events.
 */
#include "lib/services/ai/provider_http.h"

#include "lib/core/async/offload.h"
#include "lib/services/ai/ai_errors.h"
#include "lib/services/ai/limited_stream.h"
#include "lib/services/ai/loop_budget.h"
#include "lib/services/ai/utf8_stream_decoder.h"

namespace corvelo {

void requireHttpScheme(const std::string& baseUrl) {
  if (baseUrl.rfind("https://", 0) != 0 && baseUrl.rfind("http://", 0) != 0) {
    throw AIException("Invalid base URL: it must start with https:// or http://");
  }
}

// For example: "Gemini request failed, code: 429, body: " followed by the answer's body, made
// valid UTF-8.
std::string statusErrorText(const std::string& provider, const HttpStatusError& error) {
  const HttpResponse& response = error.response();
  return provider + " request failed, code: " + std::to_string(response.status) +
         ", body: " + toValidUtf8(response.body);
}

StreamCancelLink::StreamCancelLink(CancelToken token, HttpStream& stream)
    : token_(std::move(token)), id_(token_.onCancel([&stream] { stream.cancel(); })) {}

// Removing the callback on destruction keeps a later cancel from touching a stream that may
// already be gone.
StreamCancelLink::~StreamCancelLink() {
  token_.removeCallback(id_);
}

std::unique_ptr<StreamingHttpClient> makeProviderHttpClient(
    std::shared_ptr<HttpClientAdapter> adapter) {
  auto client = std::make_unique<StreamingHttpClient>();
  if (adapter) client->setAdapter(std::move(adapter));
  return client;
}

Task<void> streamServerSentEvents(StreamingHttpClient& http, const std::string& baseUrl,
                                  const std::string& path, const HttpHeaders& headers,
                                  nlohmann::ordered_json body, const std::string& provider,
                                  CancelToken cancel,
                                  std::function<void(const SseEvent& event)> onEvent) {
  requireHttpScheme(baseUrl);
  HttpRequest request;
  request.method = "POST";
  std::string base = baseUrl;
  if (!base.empty() && base.back() == '/') base.pop_back();
  request.url = base + path;
  request.headers = headers;
  request.headers.add("Content-Type", "application/json");
  request.headers.add("Accept", "text/event-stream");
  Task<std::string> encoded = offload([body = std::move(body)] {
    return body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  });
  request.body = co_await encoded;
  std::unique_ptr<HttpStream> stream;
  try {
    stream = co_await openWithinLimits(http, std::move(request), cancel);
  } catch (const HttpStatusError& error) {
    throw AIStreamError(statusErrorText(provider, error));
  }
  // The link is made only after opening; while the answer opens, the token is handled by
  // openWithinLimits.
  StreamCancelLink cancelLink(cancel, *stream);
  SseEventParser parser;
  LoopBudget budget;
  while (auto piece = co_await nextWithinLimit(*stream)) {
    // An exception from onEvent ends the read, and the stream with it.
    for (const auto& event : parser.feed(*piece)) onEvent(event);
    if (budget.spent()) co_await LoopBudget::yield();
  }
  // Hands out whatever events the parser still holds once the body ends.
  for (const auto& event : parser.finish()) onEvent(event);
}

}  // namespace corvelo
