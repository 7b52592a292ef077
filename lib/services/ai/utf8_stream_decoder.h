#pragma once

#include <string>
#include <string_view>

namespace corvelo {

// Turns network pieces into valid UTF-8 text: a character split across pieces is held back
// until its last byte arrives, and bytes that can never form a character become U+FFFD.
class Utf8StreamDecoder {
 public:
  // The text that is complete after this piece.
  std::string decode(std::string_view piece);
  // The end of the input: an unfinished character left over becomes U+FFFD.
  std::string finish();

 private:
  std::string pending_;
};

// The whole text with every malformed sequence replaced by U+FFFD.
std::string toValidUtf8(std::string_view bytes);

}  // namespace corvelo
