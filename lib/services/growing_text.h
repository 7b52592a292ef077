#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace corvelo {

// A text that is only ever appended to, kept in blocks that never move once written, so that
// a snapshot of it costs the same however long it has grown: the snapshot shares the blocks
// and reads only the bytes that were there when it was taken. A snapshot may be read on
// another thread while the owner goes on appending.
class GrowingText {
  struct Block;

 public:
  class Snapshot {
   public:
    Snapshot() = default;
    size_t size() const { return size_; }
    // The text as it was when the snapshot was taken.
    std::string text() const;
    void appendTo(std::string& out) const;

   private:
    friend class GrowingText;
    std::vector<std::shared_ptr<const Block>> blocks_;
    size_t size_ = 0;
  };

  GrowingText() = default;
  GrowingText(GrowingText&&) noexcept = default;
  GrowingText& operator=(GrowingText&&) noexcept = default;

  void append(std::string_view bytes);
  size_t size() const { return size_; }
  Snapshot snapshot() const;

 private:
  std::vector<std::shared_ptr<Block>> blocks_;
  size_t size_ = 0;
  size_t lastUsed_ = 0;  // bytes written into the last block
};

}  // namespace corvelo
