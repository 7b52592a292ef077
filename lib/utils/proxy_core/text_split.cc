/*
 * Small string_view helpers for splitting and checking text. Their results view the caller's text,
 * so that text must outlive them.
 */
#include "lib/utils/proxy_core/text_split.h"

namespace corvelo::proxy_core {

std::vector<std::string_view> splitAll(std::string_view text, std::string_view separator) {
  std::vector<std::string_view> pieces;
  size_t start = 0;
  while (true) {
    size_t at = text.find(separator, start);
    if (at == std::string_view::npos) {
      pieces.push_back(text.substr(start));
      return pieces;
    }
    // Adjacent separators give empty pieces: "a;;b" yields "a", "", "b".
    pieces.push_back(text.substr(start, at - start));
    start = at + separator.size();
  }
}

std::string_view trimWhiteSpace(std::string_view text) {
  constexpr std::string_view space = " \t\n\r\f\v";
  size_t first = text.find_first_not_of(space);
  if (first == std::string_view::npos) return {};
  size_t last = text.find_last_not_of(space);
  return text.substr(first, last - first + 1);
}

bool breaksLine(std::string_view text) {
  // The explicit length 3 keeps the NUL in the set; a plain literal would end at it.
  return text.find_first_of(std::string_view("\n\r\0", 3)) != std::string_view::npos;
}

}  // namespace corvelo::proxy_core
