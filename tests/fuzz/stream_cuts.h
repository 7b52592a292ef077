#pragma once
// Cuts a fuzz input into pieces at places the input itself chooses, so that a stream parser
// can be fed the same bytes whole and in pieces.
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace corvelo::fuzz {

// The first byte seeds the cut lengths (1 to 16 bytes, or the rest); the remaining bytes are
// the stream.
struct CutStream {
  std::string_view whole;
  std::vector<std::string_view> pieces;
};

inline CutStream cutStream(const std::uint8_t* data, std::size_t size) {
  CutStream out;
  if (size == 0) return out;
  unsigned state = data[0] | 1u;
  out.whole = std::string_view(reinterpret_cast<const char*>(data) + 1, size - 1);
  std::string_view rest = out.whole;
  while (!rest.empty()) {
    state = state * 1103515245u + 12345u;
    std::size_t length = ((state >> 16) % 17) + 1;
    if (length > rest.size()) length = rest.size();
    out.pieces.push_back(rest.substr(0, length));
    rest.remove_prefix(length);
  }
  return out;
}

// Whether `text` is well-formed UTF-8 (no surrogates, no overlong forms, at most U+10FFFF).
inline bool isValidUtf8(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    std::size_t length = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
    if (length == 0 || i + length > text.size()) return false;
    std::uint32_t code = length == 1 ? c : c & (0x7F >> length);
    for (std::size_t k = 1; k < length; ++k) {
      unsigned char next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xC0) != 0x80) return false;
      code = (code << 6) | (next & 0x3F);
    }
    static constexpr std::uint32_t kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};
    if (code < kSmallest[length] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
      return false;
    }
    i += length;
  }
  return true;
}

}  // namespace corvelo::fuzz
