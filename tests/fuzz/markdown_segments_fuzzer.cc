// Fuzz entry for the cutting of markdown into segments: whatever the text holds, the segments
// joined are the text, each head is whole lines before its segment, the cuts made in a shorter
// text stay when it grows, and cutting the text in steps (as it grows, or a slice at a time)
// makes the same cuts as cutting it whole. The first byte sets the target size, small enough
// that short inputs reach every kind of cut.
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "lib/markdown_renderer/markdown_segments.h"

namespace {

using corvelo::markdown::MarkdownSegment;
using corvelo::markdown::MarkdownSegmenter;

void check(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const size_t target = 1 + data[0] % 64;
  const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  const std::vector<MarkdownSegment> segments = corvelo::markdown::markdownSegments(text, target);

  check(!segments.empty() && segments.front().start == 0 && segments.back().end == text.size());
  for (size_t i = 0; i < segments.size(); ++i) {
    const MarkdownSegment& s = segments[i];
    check(s.start <= s.end && (i == 0 || s.start == segments[i - 1].end));
    check(i == 0 || s.end > s.start || i + 1 == segments.size());
    if (s.hasHead()) {
      check(s.headEnd <= s.start && text[s.headEnd - 1] == '\n');
      check(s.headStart == 0 || text[s.headStart - 1] == '\n');
    }
  }

  for (const size_t length : {text.size() / 3, text.size() / 2, text.size() - text.size() / 4}) {
    const auto shorter = corvelo::markdown::markdownSegments(text.substr(0, length), target);
    for (size_t i = 0; i + 1 < shorter.size(); ++i)
      check(i < segments.size() && shorter[i] == segments[i]);
  }

  // In steps: growing by a few bytes at a time, and a whole text a few bytes of budget at a time.
  MarkdownSegmenter growing(target), sliced(target);
  const size_t step = 1 + data[0] % 7;
  for (size_t length = 0; length < text.size(); length += step)
    growing.advance(text.substr(0, length), 1 + data[0] % 13);
  while (!growing.advance(text, 5)) {
  }
  check(growing.segments() == segments);
  while (!sliced.advance(text, 1 + data[0] % 29)) {
  }
  check(sliced.segments() == segments);
  return 0;
}
