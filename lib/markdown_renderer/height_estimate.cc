#include "lib/markdown_renderer/height_estimate.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>

namespace corvelo::markdown {
namespace {

// Texts longer than this are estimated from their first bytes.
constexpr size_t kSample = 256 << 10;

// The characters of UTF-8 text: its bytes less the continuation bytes (10xxxxxx), counted
// eight at a time.
size_t codePoints(std::string_view text) {
  constexpr uint64_t kHighBits = 0x8080808080808080ull;
  size_t continuations = 0, at = 0;
  for (; at + 8 <= text.size(); at += 8) {
    uint64_t word;
    std::memcpy(&word, text.data() + at, 8);
    // Bit 7 set and bit 6 clear: the shift brings each byte's bit 6 under its bit 7.
    continuations += static_cast<size_t>(std::popcount(word & ~(word << 1) & kHighBits));
  }
  for (; at < text.size(); ++at)
    continuations += (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80 ? 1 : 0;
  return text.size() - continuations;
}

}  // namespace

int estimatedTextHeight(std::string_view text, int width) {
  const size_t perLine = static_cast<size_t>(std::max(20, width / 8));
  const std::string_view sample = text.substr(0, kSample);
  size_t lines = 0;
  for (std::string_view rest = sample;;) {
    const size_t end = rest.find('\n');
    lines += codePoints(rest.substr(0, end)) / perLine + 1;
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  if (sample.size() < text.size())
    lines = static_cast<size_t>(static_cast<double>(lines) * text.size() / sample.size());
  return static_cast<int>(std::min<size_t>(lines * 20, INT32_MAX / 4));
}

}  // namespace corvelo::markdown
