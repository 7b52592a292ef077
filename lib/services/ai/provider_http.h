#pragma once

#include <functional>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "lib/core/http/http_client_adapter.h"
#include "lib/core/http/streaming_http_client.h"
#include "lib/services/ai/sse_event_parser.h"

namespace corvelo {

// Refuses a base URL without an http or https scheme, so that a key is never sent to a
// guessed address or in the clear by accident.
void requireHttpScheme(const std::string& baseUrl);

// The error of a refused request of the OpenAI-compatible, Anthropic and Gemini clients: the
// status as "code: N" and the answer's body, so that callers can recognise the relay's refusal.
std::string statusErrorText(const std::string& provider, const HttpStatusError& error);

// Cancels a body stream when the token is cancelled, for as long as it lives: adapters that
// take no token of their own (the local proxy's) still stop reading at once.
class StreamCancelLink {
 public:
  StreamCancelLink(CancelToken token, HttpStream& stream);
  ~StreamCancelLink();
  StreamCancelLink(const StreamCancelLink&) = delete;
  StreamCancelLink& operator=(const StreamCancelLink&) = delete;

 private:
  CancelToken token_;
  uint64_t id_;
};

// A streaming client for one provider endpoint: adapter given (the local proxy) or the plain one.
std::unique_ptr<StreamingHttpClient> makeProviderHttpClient(
    std::shared_ptr<HttpClientAdapter> adapter);

// The request every event-stream client makes: posts body as JSON (encoded on a worker) to
// baseUrl (a trailing "/" dropped) followed by path, with headers, and hands each server-sent event
// to onEvent as it arrives, giving the main loop a turn while pieces keep coming. The base URL must
// have an http or https scheme; a refused request raises AIStreamError with
// statusErrorText(provider); the answer is read within ProviderTimeLimits (limited_stream.h).
Task<void> streamServerSentEvents(StreamingHttpClient& http, const std::string& baseUrl,
                                  const std::string& path, const HttpHeaders& headers,
                                  nlohmann::ordered_json body, const std::string& provider,
                                  CancelToken cancel,
                                  std::function<void(const SseEvent& event)> onEvent);

}  // namespace corvelo
