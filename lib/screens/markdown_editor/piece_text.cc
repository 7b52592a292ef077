/*
 * Holds a text as a vector of pieces. Each piece is a byte view into a shared string and has a
 * code-point count that is worked out only when first needed, so an edit rebuilds only the pieces
 * around the change instead of the whole text. replace splits pieces at the edit's code-point
 * offsets and joins the new text with its neighbouring pieces into one fresh string. It then cuts
 * that string into even pieces, and bytes_ keeps the total byte size. commonPrefix, commonSuffix
 * and operator== compare against a plain string without building one. No piece ends inside a UTF-8
 * character.
 */
#include "lib/screens/markdown_editor/piece_text.h"

#include <algorithm>
#include <cstring>

#include "lib/screens/markdown_editor/document_text.h"

namespace corvelo {
namespace {

bool isContinuation(char byte) {
  // UTF-8 continuation bytes have the form 10xxxxxx.
  return (static_cast<unsigned char>(byte) & 0xC0) == 0x80;
}

// Where a piece of at most `most` bytes from `from` ends: never inside a character.
size_t pieceEnd(std::string_view text, size_t from, size_t most) {
  size_t end = std::min(text.size(), from + most);
  while (end < text.size() && end > from + 1 && isContinuation(text[end])) --end;
  return end;
}

// The length of the common beginning of two byte runs.
size_t sameFromStart(std::string_view a, std::string_view b) {
  const size_t n = std::min(a.size(), b.size());
  // memcmp settles the common case at once; only on a difference does mismatch find where it is.
  if (std::memcmp(a.data(), b.data(), n) == 0) return n;
  return static_cast<size_t>(
      std::mismatch(a.begin(), a.begin() + static_cast<long>(n), b.begin()).first - a.begin());
}

// The length of the common end of two byte runs.
size_t sameFromEnd(std::string_view a, std::string_view b) {
  const size_t n = std::min(a.size(), b.size());
  // Compares the last n bytes of each run; mismatch over reverse iterators counts the equal bytes
  // from the end.
  if (std::memcmp(a.data() + a.size() - n, b.data() + b.size() - n, n) == 0) return n;
  return static_cast<size_t>(
      std::mismatch(a.rbegin(), a.rbegin() + static_cast<long>(n), b.rbegin()).first - a.rbegin());
}

}  // namespace

PieceText::PieceText(std::shared_ptr<const std::string> whole) {
  // A null string gives an empty text with no pieces and bytes_ at 0.
  if (!whole) return;
  const std::string_view text(*whole);
  for (size_t from = 0; from < text.size();) {
    const size_t end = pieceEnd(text, from, kPieceBytes);
    // Every piece shares ownership of `whole`, so the views stay valid for as long as any piece
    // does.
    pieces_.push_back({whole, text.substr(from, end - from)});
    from = end;
  }
  bytes_ = text.size();
}

PieceText::PieceText(std::string text)
    : PieceText(std::make_shared<const std::string>(std::move(text))) {}

size_t PieceText::counted(const Piece& piece) {
  // The count is cached in the piece on first use; kUncounted marks one not yet counted, which is
  // how it is written through a const reference.
  if (piece.codePoints == kUncounted) piece.codePoints = codePointCount(piece.bytes);
  return piece.codePoints;
}

size_t PieceText::codePoints() const {
  size_t total = 0;
  for (const Piece& piece : pieces_) total += counted(piece);
  return total;
}

// Gives the index of the piece holding code point `at` and the byte offset of that code point in
// it. Example: with pieces of 3 and 4 code points, `at` 5 gives piece 1 at the byte where its code
// point 2 starts. An offset at or past the end gives {size, 0}.
std::pair<size_t, size_t> PieceText::locate(size_t at) const {
  size_t before = 0;
  for (size_t i = 0; i < pieces_.size(); ++i) {
    const size_t count = counted(pieces_[i]);
    if (at < before + count) return {i, byteOffsetOfCodePoint(pieces_[i].bytes, at - before)};
    before += count;
  }
  return {pieces_.size(), 0};
}

size_t PieceText::splitAt(size_t at) {
  const auto [index, byte] = locate(at);
  // Already on a boundary, or past the end: nothing is split, and the index of the piece starting
  // there is returned.
  if (index == pieces_.size() || byte == 0) return index;
  Piece& whole = pieces_[index];
  Piece tail{whole.owner, whole.bytes.substr(byte)};
  const size_t headCount = codePointCount(whole.bytes.substr(0, byte));
  // locate has already counted this piece, so the tail's count can be found by subtracting instead
  // of counting again.
  tail.codePoints = whole.codePoints - headCount;
  whole.bytes = whole.bytes.substr(0, byte);
  whole.codePoints = headCount;
  pieces_.insert(pieces_.begin() + static_cast<long>(index) + 1, std::move(tail));
  return index + 1;
}

void PieceText::append(std::vector<Piece>& into, std::string_view text) const {
  if (text.empty()) return;
  // Cut evenly, so that small pieces do not pile up where the user types.
  const size_t count = (text.size() + kPieceBytes - 1) / kPieceBytes;
  const size_t each = (text.size() + count - 1) / count;
  // The text is copied into a new shared string that the new pieces own.
  auto owner = std::make_shared<const std::string>(text);
  const std::string_view bytes(*owner);
  for (size_t from = 0; from < bytes.size();) {
    const size_t end = pieceEnd(bytes, from, each);
    into.push_back({owner, bytes.substr(from, end - from)});
    from = end;
  }
}

void PieceText::replace(size_t from, size_t to, std::string_view with) {
  if (to < from) std::swap(from, to);
  const size_t first = splitAt(from);
  // An empty range, which is a plain insert, needs only the one split.
  const size_t last = to > from ? splitAt(to) : first;
  for (size_t i = first; i < last; ++i) bytes_ -= pieces_[i].bytes.size();
  // The new text goes into one run with its neighbours, so the pieces stay few.
  const size_t lo = first > 0 ? first - 1 : first;
  const size_t hi = last < pieces_.size() ? last + 1 : last;
  std::string joined;
  for (size_t i = lo; i < first; ++i) joined += pieces_[i].bytes;
  joined += with;
  for (size_t i = last; i < hi; ++i) joined += pieces_[i].bytes;
  std::vector<Piece> made;
  append(made, joined);
  // The neighbours' bytes go back in through `made`, so only the removed bytes and `with` change
  // the total.
  bytes_ += with.size();
  // The neighbours and the replaced range are removed in one go and the new pieces put in their
  // place; their counts stay uncounted until asked for.
  pieces_.erase(pieces_.begin() + static_cast<long>(lo), pieces_.begin() + static_cast<long>(hi));
  pieces_.insert(pieces_.begin() + static_cast<long>(lo), made.begin(), made.end());
}

std::string PieceText::str() const {
  std::string text;
  text.reserve(bytes_);
  for (const Piece& piece : pieces_) text += piece.bytes;
  return text;
}

size_t PieceText::commonPrefix(std::string_view other) const {
  size_t same = 0;
  for (const Piece& piece : pieces_) {
    // Stops at the first piece that does not match all the way; pieces "ab" and "cd" against "abx"
    // give 2.
    const size_t run = sameFromStart(piece.bytes, other.substr(same));
    same += run;
    if (run < piece.bytes.size()) break;
  }
  return same;
}

size_t PieceText::commonSuffix(std::string_view other) const {
  size_t same = 0;
  for (auto piece = pieces_.rbegin(); piece != pieces_.rend(); ++piece) {
    // Compares against what is left of `other` before the bytes already matched from its end.
    const size_t run = sameFromEnd(piece->bytes, other.substr(0, other.size() - same));
    same += run;
    if (run < piece->bytes.size()) break;
  }
  return same;
}

bool PieceText::operator==(std::string_view other) const {
  // The sizes must match, and then the whole text must be a common prefix.
  return bytes_ == other.size() && commonPrefix(other) == bytes_;
}

}  // namespace corvelo
