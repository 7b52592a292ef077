/*
 * Turns body pieces into server-sent events. feed decodes each piece as UTF-8, cuts it at newlines
 * and hands each line to takeLine, which gathers data and event fields until a blank line makes
 * dispatch emit the event. finish flushes the decoder and the last unterminated line, then
 * dispatches whatever event is still open.
 */
#include "lib/services/ai/sse_event_parser.h"

namespace corvelo {

std::vector<SseEvent> SseEventParser::feed(std::string_view piece) {
  std::vector<SseEvent> out;
  std::string text = decoder_.decode(piece);
  std::string_view rest(text);
  while (true) {
    size_t end = rest.find('\n');
    if (end == std::string_view::npos) break;
    std::string_view line = rest.substr(0, end);
    rest.remove_prefix(end + 1);
    // A line begun in an earlier piece is completed and taken whole; text after the last newline
    // waits in partial_.
    if (!partial_.empty()) {
      partial_.append(line);
      std::string whole = std::move(partial_);
      partial_.clear();
      takeLine(whole, out);
    } else {
      takeLine(line, out);
    }
  }
  partial_.append(rest);
  return out;
}

std::vector<SseEvent> SseEventParser::finish() {
  std::vector<SseEvent> out;
  partial_.append(decoder_.finish());
  if (!partial_.empty()) {
    std::string last = std::move(partial_);
    partial_.clear();
    takeLine(last, out);
  }
  dispatch(out);
  return out;
}

void SseEventParser::takeLine(std::string_view line, std::vector<SseEvent>& out) {
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  if (line.empty()) {
    dispatch(out);
    return;
  }
  if (line.front() == ':') return;  // a comment, often a keep-alive
  std::string_view name = line;
  std::string_view value;
  size_t colon = line.find(':');
  if (colon != std::string_view::npos) {
    name = line.substr(0, colon);
    value = line.substr(colon + 1);
    if (!value.empty() && value.front() == ' ') value.remove_prefix(1);
  }
  if (name == "data") {
    // Data lines join with newlines: "data: a" then "data: b" give the data "a\nb".
    if (hasData_) data_.push_back('\n');
    data_.append(value);
    hasData_ = true;
  } else if (name == "event") {
    event_.assign(value);
  }
}

void SseEventParser::dispatch(std::vector<SseEvent>& out) {
  // An event with a name but no data line emits nothing, yet its fields are still reset.
  if (hasData_) out.push_back(SseEvent{std::move(event_), std::move(data_)});
  event_.clear();
  data_.clear();
  hasData_ = false;
}

}  // namespace corvelo
