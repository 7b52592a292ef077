/*
 * Streams a chat answer from an OpenAI-compatible chat-completions endpoint. run builds the JSON
 * body from the history plus the prompt and opens the stream under the provider time limits. It
 * splits the body into lines with SseLineBuffer and passes each "data: " line to handleData, which
 * sends the first choice's delta content to the sink. chatStream wraps run so that every failure
 * leaves as an AIException through handleError. setEndpoint writes the base URL and the bearer key
 * into the HTTP client's options, which every later request reuses.
 */
#include "lib/services/ai/qwen_service.h"

#include "lib/core/json_depth.h"
#include "lib/core/log.h"
#include "lib/services/ai/ai_errors.h"
#include "lib/services/ai/limited_stream.h"
#include "lib/services/ai/loop_budget.h"
#include "lib/services/ai/provider_http.h"
#include "lib/services/ai/sse_line_buffer.h"

namespace corvelo {
namespace {

// An event without choices, a delta or content is skipped quietly. An event that does not parse,
// or whose content is not a string, is printed and skipped, so one bad event never ends the
// stream.
void handleData(const std::string& data, const ChunkSink& sink) {
  try {
    auto event = parseBoundedJsonOrThrow(data);
    auto choices = event.find("choices");
    if (choices == event.end() || choices->empty()) return;
    const auto& first = choices->at(0);
    auto delta = first.find("delta");
    if (delta == first.end()) return;
    auto content = delta->find("content");
    if (content == delta->end()) return;
    sink(content->get<std::string>());
  } catch (const std::exception& error) {
    printLine(std::string("Error parsing JSON: ") + error.what());
  }
}

}  // namespace

QwenService::QwenService(std::string key, std::string baseUrl, std::string path,
                         std::string modelId)
    : path_(std::move(path)), modelId_(std::move(modelId)) {
  setEndpoint(std::move(baseUrl), std::move(key));
}

void QwenService::setEndpoint(std::string baseUrl, std::string key) {
  baseUrl_ = baseUrl;
  auto& options = http_.options();
  options.baseUrl = std::move(baseUrl);
  options.headers.set("Authorization", "Bearer " + key);
  options.headers.set("Content-Type", "application/json");
}

nlohmann::ordered_json QwenService::buildMessages(const std::string& prompt,
                                                  const ChatHistory& history) {
  nlohmann::ordered_json messages = nlohmann::ordered_json::array();
  for (const auto& item : history) {
    auto role = item.find("role");
    auto content = item.find("content");
    nlohmann::ordered_json message;
    // A history entry with no role is sent as a user message, and one with no content as empty
    // text; the prompt always comes last. Example: history [{role: assistant, content: hi}] with
    // prompt "go" gives two messages, assistant first, then user.
    message["role"] = role == item.end() ? "user" : role->second;
    message["content"] = content == item.end() ? "" : content->second;
    messages.push_back(std::move(message));
  }
  messages.push_back({{"role", "user"}, {"content", prompt}});
  return messages;
}

Task<void> QwenService::chatStream(std::string prompt, ChatHistory history, ChunkSink sink,
                                   CancelToken cancel) {
  std::exception_ptr failure;
  try {
    // Whatever run throws, including a cancellation or a time limit, is kept and passed to
    // handleError. Every path of handleError throws, so chatStream either ends normally or raises
    // an AIException.
    co_await run(std::move(prompt), std::move(history), std::move(sink), cancel);
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) handleError(failure);
}

Task<void> QwenService::run(std::string prompt, ChatHistory history, ChunkSink sink,
                            CancelToken cancel) {
  requireHttpScheme(http_.options().baseUrl);
  nlohmann::ordered_json body;
  body["model"] = modelId_;
  body["messages"] = buildMessages(prompt, history);
  body["stream"] = true;
  body["stream_options"] = {{"include_usage", true}};
  HttpRequest request;
  request.method = "POST";
  request.url = path_;
  request.headers.add("Accept", "text/event-stream");
  request.headers.add("Cache-Control", "no-cache");
  request.headers.add("Connection", "keep-alive");
  // The replace handler turns invalid UTF-8 in the prompt or history into replacement characters,
  // where dump would otherwise throw.
  request.body = body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  auto stream = co_await openWithinLimits(http_, std::move(request), cancel);
  StreamCancelLink cancelLink(cancel, *stream);
  SseLineBuffer buffer;
  LoopBudget budget;
  while (auto piece = co_await nextWithinLimit(*stream)) {
    buffer.append(*piece);
    while (auto line = buffer.nextLine()) {
      // Only lines that start with "data: " count; event names, comments and blank lines are
      // passed over. The six prefix bytes are cut off and the rest is trimmed.
      if (line->rfind("data: ", 0) != 0) continue;
      std::string data(trimAscii(std::string_view(*line).substr(6)));
      // The lines after the end mark wait in the buffer for the next piece.
      if (data == "[DONE]") break;
      handleData(data, sink);
    }
    // The coroutine yields once per piece only after the budget reports spent, so a long, fast
    // stream gives other tasks a turn.
    if (budget.spent()) co_await LoopBudget::yield();
  }
}

void QwenService::handleError(std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (const HttpStatusError& e) {
    // A 401 gets a message about the key. Other status errors and plain HTTP errors share the
    // "Qwen API error: " prefix with the client's text.
    if (e.response().status == 401) {
      throw AIException("Invalid Qwen API key. Please check your credentials.");
    }
    throw AIException(std::string("Qwen API error: ") + e.what());
  } catch (const HttpError& e) {
    throw AIException(std::string("Qwen API error: ") + e.what());
  } catch (const AIException&) {
    throw;  // a time limit, said as it is
  } catch (...) {
    throw AIException("Unexpected error: " + errorText(std::current_exception()));
  }
}

}  // namespace corvelo
