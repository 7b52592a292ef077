// Fuzz entry for the AI answers' stream decoding: the UTF-8 stream decoder, the
// server-sent-events parser and the line scanner. Any cutting of a stream into pieces gives
// what the whole stream gives, and every text handed out is valid UTF-8.
#include <cstdlib>
#include <string>
#include <vector>

#include "lib/services/ai/sse_event_parser.h"
#include "lib/services/ai/sse_line_buffer.h"
#include "lib/services/ai/utf8_stream_decoder.h"
#include "tests/fuzz/stream_cuts.h"

namespace {

using corvelo::SseEvent;

void check(bool condition) {
  if (!condition) std::abort();
}

std::string decodedInPieces(const std::vector<std::string_view>& pieces) {
  corvelo::Utf8StreamDecoder decoder;
  std::string out;
  for (std::string_view piece : pieces) out += decoder.decode(piece);
  return out + decoder.finish();
}

std::vector<SseEvent> eventsOf(const std::vector<std::string_view>& pieces) {
  corvelo::SseEventParser parser;
  std::vector<SseEvent> out;
  for (std::string_view piece : pieces) {
    for (SseEvent& event : parser.feed(piece)) out.push_back(std::move(event));
  }
  for (SseEvent& event : parser.finish()) out.push_back(std::move(event));
  return out;
}

std::vector<std::string> linesOf(const std::vector<std::string_view>& pieces) {
  corvelo::SseLineBuffer buffer;
  std::vector<std::string> out;
  for (std::string_view piece : pieces) {
    buffer.append(piece);
    while (auto line = buffer.nextLine()) out.push_back(*line);
  }
  out.push_back(buffer.rest());
  return out;
}

bool sameEvents(const std::vector<SseEvent>& a, const std::vector<SseEvent>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (a[i].event != b[i].event || a[i].data != b[i].data) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  corvelo::fuzz::CutStream stream = corvelo::fuzz::cutStream(data, size);
  const std::vector<std::string_view> whole{stream.whole};

  std::string text = corvelo::toValidUtf8(stream.whole);
  check(corvelo::fuzz::isValidUtf8(text));
  check(decodedInPieces(stream.pieces) == text);
  check(decodedInPieces(whole) == text);

  std::vector<SseEvent> events = eventsOf(whole);
  check(sameEvents(eventsOf(stream.pieces), events));
  for (const SseEvent& event : events) {
    check(corvelo::fuzz::isValidUtf8(event.event) && corvelo::fuzz::isValidUtf8(event.data));
  }

  std::vector<std::string> lines = linesOf(whole);
  check(linesOf(stream.pieces) == lines);
  for (const std::string& line : lines) check(corvelo::fuzz::isValidUtf8(line));
  return 0;
}
