/*
 * Keeps the decoded body text and hands out trimmed lines one at a time, moving start_ past each
 * line that is taken.
 */
#include "lib/services/ai/sse_line_buffer.h"

namespace corvelo {

std::string_view trimAscii(std::string_view text) {
  constexpr std::string_view kSpace = " \t\r\n\f\v";
  size_t first = text.find_first_not_of(kSpace);
  if (first == std::string_view::npos) return {};
  size_t last = text.find_last_not_of(kSpace);
  return text.substr(first, last - first + 1);
}

void SseLineBuffer::append(std::string_view piece) {
  // Taken text is erased only once it is at least half the buffer. For example, with 100 bytes and
  // start_ at 60, those 60 bytes go before the next piece is appended.
  if (start_ > 0 && start_ * 2 >= buffer_.size()) {
    buffer_.erase(0, start_);
    start_ = 0;
  }
  buffer_.append(decoder_.decode(piece));
}

std::optional<std::string> SseLineBuffer::nextLine() {
  size_t end = buffer_.find('\n', start_);
  if (end == std::string::npos) return std::nullopt;
  std::string line(trimAscii(std::string_view(buffer_).substr(start_, end - start_)));
  start_ = end + 1;
  return line;
}

void SseLineBuffer::clear() {
  buffer_.clear();
  start_ = 0;
}

}  // namespace corvelo
