/*
 * Holds a text as views into shared strings, with no chunk starting inside a UTF-8 character and
 * bytes_ kept equal to the sum of the views. Code point counts are filled in per chunk on first
 * use, and locate maps a code point offset to a chunk and a byte in it by a linear walk. replace
 * cuts the chunks at both ends of the range with splitAt, then rebuilds the new text and its two
 * neighbouring chunks as fresh, evenly cut chunks.
 */
#include "lib/screens/markdown_editor/chunked_text.h"

#include <algorithm>
#include <cstring>

#include "lib/screens/markdown_editor/document_text.h"

namespace corvelo {
namespace {

bool isContinuation(char byte) {
  return (static_cast<unsigned char>(byte) & 0xC0) == 0x80;
}

// Where a chunk of at most `most` bytes from `from` ends: never inside a character.
size_t chunkEnd(std::string_view text, size_t from, size_t most) {
  // Backs off past continuation bytes so the chunk ends before a character's first byte, but keeps
  // at least one byte so the callers' loops always advance: with most 4 and a three-byte character
  // at bytes 3 to 5, the chunk is [0, 3).
  size_t end = std::min(text.size(), from + most);
  while (end < text.size() && end > from + 1 && isContinuation(text[end])) --end;
  return end;
}

// The length of the common beginning of two byte runs.
size_t sameFromStart(std::string_view a, std::string_view b) {
  const size_t n = std::min(a.size(), b.size());
  // The whole shared length is compared at once first; mismatch runs only when the two differ.
  if (std::memcmp(a.data(), b.data(), n) == 0) return n;
  return static_cast<size_t>(
      std::mismatch(a.begin(), a.begin() + static_cast<long>(n), b.begin()).first - a.begin());
}

// The length of the common end of two byte runs.
size_t sameFromEnd(std::string_view a, std::string_view b) {
  const size_t n = std::min(a.size(), b.size());
  if (std::memcmp(a.data() + a.size() - n, b.data() + b.size() - n, n) == 0) return n;
  return static_cast<size_t>(
      std::mismatch(a.rbegin(), a.rbegin() + static_cast<long>(n), b.rbegin()).first - a.rbegin());
}

}  // namespace

ChunkedText::ChunkedText(std::shared_ptr<const std::string> whole) {
  if (!whole) return;
  const std::string_view text(*whole);
  for (size_t from = 0; from < text.size();) {
    const size_t end = chunkEnd(text, from, kChunkBytes);
    // The chunks share ownership of `whole`, so no bytes are copied.
    chunks_.push_back({whole, text.substr(from, end - from)});
    from = end;
  }
  bytes_ = text.size();
}

ChunkedText::ChunkedText(std::string text)
    : ChunkedText(std::make_shared<const std::string>(std::move(text))) {}

size_t ChunkedText::counted(const Chunk& chunk) {
  if (chunk.codePoints == kUncounted) chunk.codePoints = codePointCount(chunk.bytes);
  return chunk.codePoints;
}

size_t ChunkedText::codePoints() const {
  size_t total = 0;
  for (const Chunk& chunk : chunks_) total += counted(chunk);
  return total;
}

std::pair<size_t, size_t> ChunkedText::locate(size_t at) const {
  size_t before = 0;
  for (size_t i = 0; i < chunks_.size(); ++i) {
    const size_t count = counted(chunks_[i]);
    // A code point on a chunk boundary belongs to the next chunk, at byte 0.
    if (at < before + count) return {i, byteOffsetOfCodePoint(chunks_[i].bytes, at - before)};
    before += count;
  }
  return {chunks_.size(), 0};
}

size_t ChunkedText::splitAt(size_t at) {
  const auto [index, byte] = locate(at);
  if (index == chunks_.size() || byte == 0) return index;
  Chunk& whole = chunks_[index];
  Chunk tail{whole.owner, whole.bytes.substr(byte)};
  const size_t headCount = codePointCount(whole.bytes.substr(0, byte));
  // locate already counted this chunk on its way here, so only the head is counted anew.
  tail.codePoints = whole.codePoints - headCount;
  whole.bytes = whole.bytes.substr(0, byte);
  whole.codePoints = headCount;
  chunks_.insert(chunks_.begin() + static_cast<long>(index) + 1, std::move(tail));
  return index + 1;
}

void ChunkedText::append(std::vector<Chunk>& into, std::string_view text) const {
  if (text.empty()) return;
  // Cut evenly, so that small chunks do not pile up where the user types.
  const size_t count = (text.size() + kChunkBytes - 1) / kChunkBytes;
  // 70,000 bytes give count 2 and each 35,000, instead of chunks of 65,536 and 4,464.
  const size_t each = (text.size() + count - 1) / count;
  auto owner = std::make_shared<const std::string>(text);
  const std::string_view bytes(*owner);
  for (size_t from = 0; from < bytes.size();) {
    const size_t end = chunkEnd(bytes, from, each);
    into.push_back({owner, bytes.substr(from, end - from)});
    from = end;
  }
}

void ChunkedText::replace(size_t from, size_t to, std::string_view with) {
  if (to < from) std::swap(from, to);
  const size_t first = splitAt(from);
  // Splitting at from moves no code point offset, so to still points at the right place.
  const size_t last = to > from ? splitAt(to) : first;
  for (size_t i = first; i < last; ++i) bytes_ -= chunks_[i].bytes.size();
  // The new text goes into one run with its neighbours, so the chunks stay few.
  const size_t lo = first > 0 ? first - 1 : first;
  // With chunks of 100 code points, replace(150, 160, "xy") cuts the second chunk into 50, 10 and
  // 40; the 10 is dropped, and the 50, "xy" and the 40 are joined and cut anew.
  const size_t hi = last < chunks_.size() ? last + 1 : last;
  std::string joined;
  for (size_t i = lo; i < first; ++i) joined += chunks_[i].bytes;
  joined += with;
  for (size_t i = last; i < hi; ++i) joined += chunks_[i].bytes;
  std::vector<Chunk> made;
  append(made, joined);
  // The neighbours' bytes were never subtracted and come back in `made`.
  bytes_ += with.size();
  chunks_.erase(chunks_.begin() + static_cast<long>(lo), chunks_.begin() + static_cast<long>(hi));
  chunks_.insert(chunks_.begin() + static_cast<long>(lo), made.begin(), made.end());
}

std::string ChunkedText::str() const {
  std::string text;
  text.reserve(bytes_);
  for (const Chunk& chunk : chunks_) text += chunk.bytes;
  return text;
}

std::string ChunkedText::slice(size_t from, size_t to) const {
  std::string piece;
  // A reversed range gives an empty string, where replace swaps the ends instead.
  size_t left = to > from ? to - from : 0;
  for (auto [index, byte] = locate(from); index < chunks_.size() && left > 0; ++index, byte = 0) {
    const std::string_view bytes = chunks_[index].bytes.substr(byte);
    const std::string_view taken = bytes.substr(0, byteOffsetOfCodePoint(bytes, left));
    piece += taken;
    // Later chunks are read from byte 0, and the loop ends at the last chunk, so a range past the
    // end stops there.
    left -= codePointCount(taken);
  }
  return piece;
}

size_t ChunkedText::commonPrefix(std::string_view other) const {
  size_t same = 0;
  for (const Chunk& chunk : chunks_) {
    const size_t run = sameFromStart(chunk.bytes, other.substr(same));
    same += run;
    if (run < chunk.bytes.size()) break;
  }
  return same;
}

// Prefix and suffix are measured apart and can overlap: "aaa" against "aa" gives 2 for each.
size_t ChunkedText::commonSuffix(std::string_view other) const {
  size_t same = 0;
  for (auto chunk = chunks_.rbegin(); chunk != chunks_.rend(); ++chunk) {
    const size_t run = sameFromEnd(chunk->bytes, other.substr(0, other.size() - same));
    same += run;
    if (run < chunk->bytes.size()) break;
  }
  return same;
}

bool ChunkedText::operator==(std::string_view other) const {
  return bytes_ == other.size() && commonPrefix(other) == bytes_;
}

}  // namespace corvelo
