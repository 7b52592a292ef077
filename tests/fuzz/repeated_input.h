#pragma once
// Turns a short fuzz input into a long one: faults of depth and size (a parser's recursion,
// quadratic scans) need documents far longer than the inputs a fuzzer mutates well.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace corvelo::fuzz {

// The first two bytes give a count n (below `maxCount`); the rest is an opening part and,
// after a byte 0x01, a closing part. The document is the opening part n times and then the
// closing part n times ("<div>" and "</div>" nest n deep), at most `maxBytes` long.
inline std::string repeatedInput(const std::uint8_t* data, std::size_t size, std::size_t maxCount,
                                 std::size_t maxBytes) {
  if (size < 2) return {};
  const std::size_t count = (data[0] | (data[1] << 8)) % maxCount;
  const std::string_view rest(reinterpret_cast<const char*>(data) + 2, size - 2);
  const std::size_t split = rest.find('\x01');
  const std::string_view open = rest.substr(0, split);
  const std::string_view close = split == std::string_view::npos ? "" : rest.substr(split + 1);
  std::string out;
  const std::size_t each = open.size() + close.size();
  const std::size_t times = each == 0 ? 0 : std::min(count, maxBytes / each);
  out.reserve(times * each);
  for (std::size_t i = 0; i < times; ++i) out += open;
  for (std::size_t i = 0; i < times; ++i) out += close;
  return out;
}

}  // namespace corvelo::fuzz
