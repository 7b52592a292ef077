#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace corveln {

// Follows the framing of a chunked body as its bytes go by, so the proxy can forward them as
// they came, without copying them chunk by chunk, and still know where the body ends.
class ChunkedScanner {
 public:
  // How many of `bytes` belong to the body (all of them until its end is reached); nullopt when
  // the framing is broken.
  std::optional<std::size_t> feed(std::string_view bytes);
  bool done() const { return state_ == State::Done; }
  // Chunk data still to come before the next framing line (0 when not inside a chunk's data).
  std::uint64_t data_left() const { return state_ == State::Data ? left_ : 0; }
  // Counts chunk data that was moved past the scanner; at most data_left().
  void skip_data(std::uint64_t n);

 private:
  enum class State { SizeLine, Data, DataEnd, Trailer, Done };
  bool end_line();

  State state_ = State::SizeLine;
  std::string line_;
  std::uint64_t left_ = 0;
  int trailer_lines_ = 0;
};

}  // namespace corveln
