// Fuzz entry for the cutting of a chat answer into segments: whatever the answer holds, the
// segments joined are the answer, the cuts made in a shorter answer stay when it grows, and the
// text after any cut is cut as the whole was (the message list cuts again only from the last
// segment as an answer streams). The first byte sets the target size, small enough that short
// inputs reach the cuts of paragraphs and lines that run on.
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "lib/screens/ai_chat/message_segments.h"

namespace {

void check(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const size_t target = 1 + data[0] % 64;
  const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  const std::vector<std::string_view> segments = corvelo::messageSegments(text, target);

  std::string joined;
  for (const auto segment : segments) joined += segment;
  check(joined == text);

  for (const size_t length : {text.size() / 3, text.size() / 2, text.size() - text.size() / 4}) {
    const auto shorter = corvelo::messageSegments(text.substr(0, length), target);
    for (size_t i = 0; i + 1 < shorter.size(); ++i)
      check(i < segments.size() && shorter[i] == segments[i]);
  }

  size_t at = 0;
  for (size_t k = 0; k < segments.size(); at += segments[k].size(), ++k) {
    const auto rest = corvelo::messageSegments(text.substr(at), target);
    check(rest.size() == segments.size() - k);
    for (size_t i = 0; i < rest.size(); ++i) check(rest[i] == segments[k + i]);
  }
  return 0;
}
