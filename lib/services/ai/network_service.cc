/*
 * Posts a Workers-AI request and reads its event stream line by line. postStream opens the answer
 * within the time limits and checks its status. read then takes each "data: " line, stops at
 * "[DONE]", and passes every JSON event to handleData, which emits its "response" text. Malformed
 * events are logged and skipped rather than failing the stream; errors while reading are logged
 * and rethrown.
 */
#include "lib/services/ai/network_service.h"

#include "lib/core/json_depth.h"
#include "lib/core/log.h"
#include "lib/services/ai/ai_errors.h"
#include "lib/services/ai/limited_stream.h"
#include "lib/services/ai/loop_budget.h"
#include "lib/services/ai/provider_http.h"
#include "lib/services/ai/sse_line_buffer.h"

namespace corvelo {
namespace {

// Emits the data's "response" when it is a non-empty text; answers an error text otherwise.
std::optional<std::string> handleData(const std::string& data, const ChunkSink& sink) {
  auto event = parseBoundedJson(data);
  if (event.is_discarded()) return std::string("invalid JSON");
  if (!event.is_object()) return std::string("the event is not an object");
  auto response = event.find("response");
  // An absent or null "response" is no error and emits nothing.
  if (response == event.end() || response->is_null()) return std::nullopt;
  if (!response->is_string()) return std::string("\"response\" is not a text");
  const auto& text = response->get_ref<const std::string&>();
  if (!text.empty()) sink(text);
  return std::nullopt;
}

}  // namespace

// The client accepts every status, so postStream can test the status itself and report "HTTP error
// N".
NetworkService::NetworkService() {
  // Its time limits are those of every provider client (ProviderTimeLimits).
  http_.options().validateStatus = [](int) { return true; };
}

Task<void> NetworkService::postStream(std::string url, std::string apiKey,
                                      nlohmann::ordered_json body, ChunkSink sink,
                                      CancelToken cancel) {
  requireHttpScheme(url);
  HttpRequest request;
  request.method = "POST";
  request.url = std::move(url);
  request.headers.add("Authorization", "Bearer " + apiKey);
  request.headers.add("Content-Type", "application/json; charset=utf-8");
  request.headers.add("Accept", "text/event-stream");
  // Invalid UTF-8 in the body is replaced instead of raising during encoding.
  request.body = body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  auto stream = co_await openWithinLimits(http_, std::move(request), cancel);
  if (stream->status() != 200) {
    throw AIException("HTTP error " + std::to_string(stream->status()));
  }
  std::exception_ptr failure;
  // Ties the caller's token to the open body stream for the rest of the read.
  StreamCancelLink cancelLink(cancel, *stream);
  try {
    co_await read(*stream, std::move(sink));
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    printLine("Stream processing error: " + errorText(failure));
    std::rethrow_exception(failure);
  }
}

Task<void> NetworkService::read(HttpStream& stream, ChunkSink sink) {
  SseLineBuffer buffer;
  LoopBudget budget;
  bool done = false;
  while (!done) {
    auto piece = co_await nextWithinLimit(stream);
    if (!piece) break;
    buffer.append(*piece);
    while (auto line = buffer.nextLine()) {
      // Lines without the "data: " prefix, such as event names and comments, are skipped.
      if (line->rfind("data: ", 0) != 0) continue;
      std::string data(trimAscii(std::string_view(*line).substr(6)));
      if (data == "[DONE]") {
        // Nothing more is read from the body; what followed in this piece is read below.
        done = true;
        break;
      }
      if (data.empty()) continue;
      if (auto error = handleData(data, sink)) {
        printLine("Error parsing JSON: " + *error + ", data: " + data);
      }
    }
    // A yield once per slice keeps a long answer that is already buffered from holding the loop.
    if (!done && budget.spent()) co_await LoopBudget::yield();
  }
  // After the end mark nothing more of the body is read.
  if (done) stream.cancel();
  // The buffer's remainder, including what followed "[DONE]" in its piece, is split on newlines,
  // and each data line is handled as above; empty data and a repeated "[DONE]" are skipped.
  std::string rest(trimAscii(buffer.rest()));
  if (rest.empty()) co_return;
  size_t start = 0;
  while (start <= rest.size()) {
    size_t end = rest.find('\n', start);
    std::string_view part = std::string_view(rest).substr(
        start, end == std::string::npos ? std::string::npos : end - start);
    if (part.rfind("data: ", 0) == 0) {
      std::string data(trimAscii(part.substr(6)));
      if (!data.empty() && data != "[DONE]") {
        if (auto error = handleData(data, sink)) {
          printLine("Error parsing remaining JSON: " + *error + ", data: " + data);
        }
      }
    }
    if (end == std::string::npos) break;
    start = end + 1;
  }
}

}  // namespace corvelo
