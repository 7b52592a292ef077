/*
 * Follows chunked framing as a small state machine. feed() counts chunk data past without storing
 * it and gathers each size, data-end or trailer line into line_ until its LF. end_line() then acts
 * on that line and moves the state on. skip_data() keeps left_ in step when a caller moved data
 * bytes itself, and done() turns true at the blank line after the trailers.
 */
#include "tools/corveln/chunked_scanner.h"

#include <algorithm>
#include <charconv>

#include "tools/corveln/proxy_context.h"

namespace corveln {
namespace {

// Trailer lines beyond this many break the framing, so an endless trailer cannot keep a body open.
constexpr int kMaxTrailerLines = 64;

std::optional<std::uint64_t> chunk_size_of(std::string_view line) {
  auto end = line.find_first_of(";\r\n");
  std::string_view digits = line.substr(0, end);
  while (!digits.empty() && (digits.back() == ' ' || digits.back() == '\t'))
    digits.remove_suffix(1);
  // At most fifteen hex digits keeps the value below 2^60, so from_chars never overflows;
  // "1a;ext\r\n" gives digits "1a" and a size of 26.
  if (digits.empty() || digits.size() > 15) return std::nullopt;
  std::uint64_t size = 0;
  auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), size, 16);
  if (ec != std::errc() || ptr != digits.data() + digits.size()) return std::nullopt;
  return size;
}

bool is_blank(std::string_view line) {
  return line == "\r\n" || line == "\n";
}

}  // namespace

void ChunkedScanner::skip_data(std::uint64_t n) {
  left_ -= std::min(n, data_left());
  if (state_ == State::Data && left_ == 0) state_ = State::DataEnd;
}

// Acts on the complete line in line_; false when it breaks the framing.
bool ChunkedScanner::end_line() {
  switch (state_) {
    case State::SizeLine: {
      auto size = chunk_size_of(line_);
      if (!size) return false;
      left_ = *size;
      // A zero size is the last chunk, after which only trailer lines and a blank line may come.
      state_ = left_ == 0 ? State::Trailer : State::Data;
      break;
    }
    case State::DataEnd:
      if (!is_blank(line_)) return false;
      state_ = State::SizeLine;
      break;
    case State::Trailer:
      if (is_blank(line_))
        state_ = State::Done;
      else if (++trailer_lines_ > kMaxTrailerLines)
        return false;
      break;
    case State::Data:
    case State::Done:
      break;
  }
  line_.clear();
  return true;
}

std::optional<std::size_t> ChunkedScanner::feed(std::string_view bytes) {
  std::size_t used = 0;
  while (used < bytes.size() && state_ != State::Done) {
    if (state_ == State::Data) {
      const std::size_t take =
          static_cast<std::size_t>(std::min<std::uint64_t>(left_, bytes.size() - used));
      used += take;
      skip_data(take);
      continue;
    }
    const std::size_t lf = bytes.find('\n', used);
    const std::size_t stop = lf == std::string_view::npos ? bytes.size() : lf + 1;
    line_.append(bytes.substr(used, stop - used));
    used = stop;
    // Checked after each append, so a line with no LF in sight is refused as soon as it grows past
    // the limit rather than held whole.
    if (line_.size() > kMaxChunkLineBytes) return std::nullopt;
    if (lf != std::string_view::npos && !end_line()) return std::nullopt;
  }
  return used;
}

}  // namespace corveln
