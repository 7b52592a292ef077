#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "lib/services/ai/utf8_stream_decoder.h"

namespace corvelo {

// The line scanner of the DashScope and Workers-AI clients: body pieces are decoded as UTF-8
// (a character split across pieces continues) and appended; lines come out one at a time,
// trimmed of white space at both ends, so "\r\n" reads like "\n".
class SseLineBuffer {
 public:
  void append(std::string_view piece);
  // The next whole line, or none while the buffer holds no "\n".
  std::optional<std::string> nextLine();
  // What has not been taken as a line yet.
  std::string rest() const { return buffer_.substr(start_); }
  void clear();

 private:
  Utf8StreamDecoder decoder_;
  std::string buffer_;
  size_t start_ = 0;  // taken lines are skipped, not erased one by one
};

// Trims the ASCII white space that both ends of a line may carry.
std::string_view trimAscii(std::string_view text);

}  // namespace corvelo
