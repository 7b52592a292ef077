#pragma once
// A long text held as chunks that share their bytes with the strings they came from: a copy of
// it, handed to another thread or kept for later, copies no text, and an edit copies only the
// chunks it touches. The editor keeps its document this way so that an autosave or an open of
// a document of tens of megabytes costs the main thread no pass over the whole text; the store
// puts the chunks together on its own thread. Offsets count code points, as the field does.

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace corvelo {

class ChunkedText {
 public:
  // The most bytes a chunk holds after an edit: what an edit copies.
  static constexpr size_t kChunkBytes = 64 * 1024;

  ChunkedText() = default;
  explicit ChunkedText(std::shared_ptr<const std::string> whole);
  explicit ChunkedText(std::string text);

  size_t bytes() const { return bytes_; }
  bool empty() const { return bytes_ == 0; }
  // Counted once, on first use, then kept up with the edits.
  size_t codePoints() const;

  // Replaces code points [from, to) (held at the end) by `with`.
  void replace(size_t from, size_t to, std::string_view with);

  // The whole text in one string.
  std::string str() const;
  // Code points [from, to), cut at the end.
  std::string slice(size_t from, size_t to) const;
  // The length of the beginning the text shares with `other`, and of the end; in bytes.
  size_t commonPrefix(std::string_view other) const;
  size_t commonSuffix(std::string_view other) const;

  bool operator==(std::string_view other) const;

 private:
  struct Chunk {
    std::shared_ptr<const std::string> owner;
    std::string_view bytes;
    mutable size_t codePoints = kUncounted;
  };
  static constexpr size_t kUncounted = static_cast<size_t>(-1);
  static size_t counted(const Chunk& chunk);
  // The chunk holding code point `at` and the byte offset of `at` in it; at the end, one past
  // the last chunk. Splits nothing.
  std::pair<size_t, size_t> locate(size_t at) const;
  // Splits the chunks so that one begins at code point `at`; answers its index.
  size_t splitAt(size_t at);
  void append(std::vector<Chunk>& into, std::string_view text) const;

  std::vector<Chunk> chunks_;
  size_t bytes_ = 0;
};

}  // namespace corvelo
