#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "lib/services/ai/chat_stream.h"
#include "lib/services/growing_text.h"

namespace corvelo {

// A conversation's messages as a save writes them, taken on the main thread without copying a
// text: each message an immutable value shared with the conversation, and an answer that was
// streamed its text's blocks. The list itself is made, and encoded, on the thread that writes.
class MessageSnapshot {
 public:
  struct Entry {
    std::shared_ptr<const nlohmann::ordered_json> message;
    // When set, the message's content (the message holds an empty one in its place).
    std::optional<GrowingText::Snapshot> content;
  };

  MessageSnapshot() = default;
  // Of a list made already (its messages moved in).
  static MessageSnapshot of(nlohmann::ordered_json list);

  void add(Entry entry) { entries_.push_back(std::move(entry)); }
  size_t size() const { return entries_.size(); }
  // The list: a copy of every text.
  nlohmann::ordered_json list() const;
  // The questions alone, for a title.
  nlohmann::ordered_json questions() const;
  // The last `keep` messages that have a role and a content, as texts, to send with a prompt.
  // A copy of every text: for a worker.
  ChatHistory chatHistory(size_t keep) const;

 private:
  std::vector<Entry> entries_;
};

}  // namespace corvelo
