#include "lib/services/growing_text.h"

#include <algorithm>
#include <cstring>

namespace corvelo {
namespace {

// Blocks double up to kLargestBlock, so a text of any length is a few dozen blocks at most and
// no block is ever copied into a bigger one.
constexpr size_t kFirstBlock = 64 * 1024;
constexpr size_t kLargestBlock = 16 * 1024 * 1024;

}  // namespace

struct GrowingText::Block {
  explicit Block(size_t size) : capacity(size), bytes(new char[size]) {}
  const size_t capacity;
  const std::unique_ptr<char[]> bytes;
};

void GrowingText::append(std::string_view bytes) {
  while (!bytes.empty()) {
    if (blocks_.empty() || lastUsed_ == blocks_.back()->capacity) {
      const size_t next = std::clamp(size_, kFirstBlock, kLargestBlock);
      blocks_.push_back(std::make_shared<Block>(next));
      lastUsed_ = 0;
    }
    Block& last = *blocks_.back();
    const size_t taken = std::min(bytes.size(), last.capacity - lastUsed_);
    // Bytes past every snapshot's end: no reader of a snapshot looks at them.
    std::memcpy(last.bytes.get() + lastUsed_, bytes.data(), taken);
    lastUsed_ += taken;
    size_ += taken;
    bytes.remove_prefix(taken);
  }
}

GrowingText::Snapshot GrowingText::snapshot() const {
  Snapshot snapshot;
  snapshot.blocks_.assign(blocks_.begin(), blocks_.end());
  snapshot.size_ = size_;
  return snapshot;
}

void GrowingText::Snapshot::appendTo(std::string& out) const {
  out.reserve(out.size() + size_);
  size_t left = size_;
  // Every block but the last is full.
  for (const auto& block : blocks_) {
    const size_t taken = std::min(left, block->capacity);
    out.append(block->bytes.get(), taken);
    left -= taken;
  }
}

std::string GrowingText::Snapshot::text() const {
  std::string out;
  appendTo(out);
  return out;
}

}  // namespace corvelo
