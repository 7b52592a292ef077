/*
 * Checks that a multi-byte character cut between pieces comes out whole, that malformed bytes
 * become replacement characters, and that event parsing does not depend on where a stream is cut.
 * Three layers are tested: the UTF-8 decoder, the line buffer that joins pieces into trimmed
 * lines, and the event parser that groups lines into events. The two helpers cut one stream into
 * pieces and feed every piece to a single parser, so a test can compare many cuttings with one
 * list of expected events.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lib/services/ai/sse_event_parser.h"
#include "lib/services/ai/sse_line_buffer.h"
#include "lib/services/ai/utf8_stream_decoder.h"

namespace corvelo {
namespace {

// Splits bytes into pieces at the given offsets.
std::vector<std::string> piecesAt(const std::string& bytes, std::vector<size_t> cuts) {
  // Cuts must be ascending and within the string; n cuts give n+1 pieces, e.g. "abcdef" with {2,4}
  // gives "ab", "cd", "ef", and a repeated cut gives an empty piece.
  std::vector<std::string> pieces;
  size_t start = 0;
  for (size_t cut : cuts) {
    pieces.push_back(bytes.substr(start, cut - start));
    start = cut;
  }
  pieces.push_back(bytes.substr(start));
  return pieces;
}

// One parser sees every piece in order, and finish() then hands out an event that had no closing
// blank line.
std::vector<SseEvent> parseAll(const std::vector<std::string>& pieces) {
  SseEventParser parser;
  std::vector<SseEvent> events;
  for (const auto& piece : pieces) {
    for (auto& e : parser.feed(piece)) events.push_back(std::move(e));
  }
  for (auto& e : parser.finish()) events.push_back(std::move(e));
  return events;
}

TEST(Utf8StreamDecoder, CharacterSplitAcrossPiecesComesOutWhole) {
  const std::string euro = "\xE2\x82\xAC";       // 3 bytes
  const std::string smile = "\xF0\x9F\x98\x80";  // 4 bytes
  // Ten bytes; the cuts from 0 to 10 fall after the first and second bytes of the euro sign and
  // inside the four-byte character, so held-back bytes are tested at every point.
  const std::string text = "a" + euro + "b" + smile + "c";
  // Every way of cutting the text in two gives the same text back.
  for (size_t cut = 0; cut <= text.size(); ++cut) {
    // A fresh decoder for each cut, so bytes held from an earlier cut cannot leak into this one.
    Utf8StreamDecoder decoder;
    std::string out = decoder.decode(text.substr(0, cut));
    out += decoder.decode(text.substr(cut));
    out += decoder.finish();
    EXPECT_EQ(out, text) << "cut at " << cut;
  }
  // Byte by byte too.
  Utf8StreamDecoder decoder;
  std::string out;
  for (char c : text) out += decoder.decode(std::string(1, c));
  out += decoder.finish();
  EXPECT_EQ(out, text);
}

TEST(Utf8StreamDecoder, MalformedBytesBecomeReplacementCharacters) {
  // U+FFFD as UTF-8, the replacement character.
  const std::string r = "\xEF\xBF\xBD";
  struct Case {
    std::string input;
    std::string expected;
  } cases[] = {
      {"ok\xFFok", "ok" + r + "ok"},
      {"\xC0\xAF", r + r},          // overlong form
      {"\xED\xA0\x80", r + r + r},  // a surrogate
      {"\xE2\x82"
       "x",
       r + "x"},                            // cut short inside the text
      {"end\xE2\x82", "end" + r},           // cut short at the end
      {"\xF4\x90\x80\x80", r + r + r + r},  // past U+10FFFF
  };
  for (const auto& c : cases) {
    // The one-shot function and the streaming decoder must agree. As the expected values show, a
    // truncated sequence becomes one replacement, while an overlong form, a surrogate or a value
    // past U+10FFFF gives one replacement for each byte.
    EXPECT_EQ(toValidUtf8(c.input), c.expected) << c.input;
    Utf8StreamDecoder decoder;
    std::string out = decoder.decode(c.input);
    out += decoder.finish();
    EXPECT_EQ(out, c.expected) << c.input;
  }
}

TEST(SseLineBuffer, LinesSplitAcrossPiecesAndCarriageReturnsAreRead) {
  SseLineBuffer buffer;
  buffer.append("data: {\"a\"");
  EXPECT_FALSE(buffer.nextLine()) << "half a line waits for the rest";
  // This piece checks that a CRLF ending is stripped, that leading and trailing spaces are
  // trimmed, and that a blank line comes back as "". "part" has no newline, so it stays in rest().
  buffer.append(":1}\r\n  data: two  \n\npart");
  EXPECT_EQ(buffer.nextLine(), "data: {\"a\":1}");
  EXPECT_EQ(buffer.nextLine(), "data: two");
  EXPECT_EQ(buffer.nextLine(), "");
  EXPECT_FALSE(buffer.nextLine());
  EXPECT_EQ(buffer.rest(), "part");
  // A character split between two pieces.
  buffer.append("\xE2\x82");
  // The split character's bytes are joined, and the line is only handed out once its newline
  // comes.
  buffer.append("\xAC\n");
  EXPECT_EQ(buffer.nextLine(), "part\xE2\x82\xAC");
}

TEST(SseEventParser, EveryCutOfAStreamGivesTheSameEvents) {
  // The stream holds a comment, CRLF endings, two data lines joined with "\n", an id line that is
  // not part of the expected events, "data:" with no space, and "[DONE]" passed through as plain
  // data.
  const std::string stream =
      ": keep-alive\r\n\r\n"
      "event: content_block_delta\r\n"
      "data: {\"text\":\"caf\xC3\xA9 \xE2\x82\xAC\"}\r\n\r\n"
      "data: first\n"
      "data: second\n"
      "id: 7\n\n"
      "data:no-blank\n\n"
      "data: [DONE]\n\n";
  const std::vector<SseEvent> expected = {
      {"content_block_delta", "{\"text\":\"caf\xC3\xA9 \xE2\x82\xAC\"}"},
      {"", "first\nsecond"},
      {"", "no-blank"},
      {"", "[DONE]"},
  };
  for (size_t a = 0; a <= stream.size(); ++a) {
    // Stepping b by 7 keeps the number of runs to about size²/14 while still cutting inside every
    // line and character.
    for (size_t b = a; b <= stream.size(); b += 7) {
      auto events = parseAll(piecesAt(stream, {a, b}));
      // The ASSERT ends this run before the loop below could index past the shorter list.
      ASSERT_EQ(events.size(), expected.size()) << "cuts " << a << "," << b;
      for (size_t i = 0; i < events.size(); ++i) {
        EXPECT_EQ(events[i].event, expected[i].event) << "cuts " << a << "," << b;
        EXPECT_EQ(events[i].data, expected[i].data) << "cuts " << a << "," << b;
      }
    }
  }
}

TEST(SseEventParser, AnEventWithoutClosingBlankLineIsHandedOutAtTheEnd) {
  SseEventParser parser;
  // Without a newline, feed holds the line and hands out no event.
  EXPECT_TRUE(parser.feed("data: last").empty());
  auto events = parser.finish();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].data, "last");
  // Comment-only and empty streams give nothing.
  EXPECT_TRUE(parseAll({": ping\n\n", "\n\n"}).empty());
}

}  // namespace
}  // namespace corvelo
