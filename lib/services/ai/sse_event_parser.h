#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "lib/services/ai/utf8_stream_decoder.h"

namespace corvelo {

struct SseEvent {
  std::string event;  // "" when the event named none
  std::string data;   // the data lines joined by "\n"
};

// Incremental server-sent-events parser for the OpenAI-compatible, Anthropic and Gemini
// streams: pieces may split a line or a UTF-8 character anywhere; lines end in "\n" or
// "\r\n"; comment lines (":" first) and unknown fields are skipped; a blank line ends an event.
class SseEventParser {
 public:
  // The events completed by this piece, in order.
  std::vector<SseEvent> feed(std::string_view piece);
  // The end of the body: an event still open (no closing blank line) is handed out.
  std::vector<SseEvent> finish();

 private:
  void takeLine(std::string_view line, std::vector<SseEvent>& out);
  void dispatch(std::vector<SseEvent>& out);

  Utf8StreamDecoder decoder_;
  std::string partial_;  // an unfinished line
  std::string event_;
  std::string data_;
  bool hasData_ = false;
};

}  // namespace corvelo
