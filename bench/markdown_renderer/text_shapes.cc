/*
 * Builds the benchmark texts by appending fixed phrases, each carrying a number shifted by
 * `variant`, so texts made with different variants differ. It also reports the main-loop counters
 * the cost benchmarks share. Generators driven by a byte size stop once the size is reached or
 * passed, so they can overshoot by up to one phrase. Line-shaped texts go through one helper that
 * numbers their lines.
 */
#include "markdown_renderer/text_shapes.h"

namespace corvelo::markdown {

void reportMainLoop(benchmark::State& state, double totalMs, double longestMs, size_t bytes) {
  // main_ms is an average per iteration, while hold_ms is the largest single value over all
  // iterations.
  state.counters["main_ms"] = totalMs / static_cast<double>(state.iterations());
  state.counters["hold_ms"] = longestMs;
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(bytes));
}

std::string longWord(size_t chars, int variant) {
  std::string word;
  word.reserve(chars);
  // Letters cycle a to z from offset `variant`; variant 1 starts "bcd". The word has no spaces, so
  // it offers no break.
  for (size_t i = 0; i < chars; ++i) word += static_cast<char>('a' + (i + variant) % 26);
  return word;
}

std::string linkRun(size_t links, int variant) {
  std::string text;
  for (size_t i = 0; i < links; ++i)
    text += "[link " + std::to_string(i) + "](https://example.com/" + std::to_string(variant) +
            "/" + std::to_string(i) + ") ";
  return text;
}

std::string nestedDivs(size_t depth, int variant) {
  std::string text;
  for (size_t i = 0; i < depth; ++i) text += "<div>";
  text += "inside " + std::to_string(variant);
  for (size_t i = 0; i < depth; ++i) text += "</div>";
  return text + "\n";
}

std::string prose(size_t bytes, int variant) {
  std::string text;
  for (int i = 0; text.size() < bytes; ++i) {
    text += "The quick brown fox " + std::to_string(i + variant) +
            " jumps over the lazy dog, and then it runs away. ";
    if (i % 8 == 7) text += "\n\n";
  }
  return text;
}

std::string answerWithoutBlankLines(size_t bytes, int variant) {
  std::string text;
  for (int i = 0; text.size() < bytes; ++i) {
    text += "Line " + std::to_string(i + variant) + ":";
    while (text.size() % 1024 < 1000) text += " and so on with more words";
    text += '\n';
  }
  return text;
}

std::string wordsOnOneLine(size_t bytes, int variant) {
  std::string text;
  while (text.size() < bytes) text += "more words " + std::to_string(variant) + " ";
  return text;
}

namespace {

// Lines made by `line` from their numbers, until there are `bytes`.
template <typename Line>
std::string lines(size_t bytes, int variant, Line line) {
  std::string text;
  // Numbers run upward from `variant`, one call to `line` each, and every line ends in "\n".
  for (int i = 0; text.size() < bytes; ++i) text += line(i + variant) + "\n";
  return text;
}

}  // namespace

std::string plainLines(size_t bytes, int variant) {
  return lines(bytes, variant, [](int n) {
    return "Line " + std::to_string(n) + " of plain words that go on for a while";
  });
}

std::string numberedLines(size_t bytes, int variant) {
  return lines(bytes, variant, [](int n) {
    // n % 9000 keeps the number between 1000 and 9999, so every line starts with four digits; n =
    // 9005 gives "1005".
    return std::to_string(1000 + n % 9000) + " and so on with more words";
  });
}

std::string chineseParagraph(size_t bytes, int variant) {
  static const char* const kWords[] = {"中文", "段落", "没有", "换行", "的", "文字", "继续"};
  std::string text;
  for (int i = 0; text.size() < bytes; ++i) {
    // Cycles through the seven multi-byte UTF-8 words from offset `variant`, so the size check can
    // overshoot by a few bytes.
    text += kWords[(i + variant) % 7];
    // A full-width comma follows every 13th word (i = 12, 25, ...); the text has no spaces or
    // newlines.
    if (i % 13 == 12) text += "，";
  }
  return text;
}

std::string bulletList(size_t bytes, int variant) {
  return lines(bytes, variant,
               [](int n) { return "- item " + std::to_string(n) + " of the list"; });
}

}  // namespace corvelo::markdown
