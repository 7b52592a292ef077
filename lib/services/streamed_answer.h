#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "lib/services/growing_text.h"

namespace corvelo {

// The text of an answer while it streams. Each piece goes onto the message's content in place
// and onto a GrowingText that saves take without a copy. Before the content's string runs out
// of room, a bigger one is filled from the blocks on a worker thread and swapped in at a later
// piece, and the one it replaces is freed there too, so that no piece pays for moving or
// freeing the whole text. Main thread only; the content given must be the text appended so
// far, and nothing else may change it meanwhile.
class StreamedAnswer {
 public:
  StreamedAnswer();
  ~StreamedAnswer();
  StreamedAnswer(const StreamedAnswer&) = delete;
  StreamedAnswer& operator=(const StreamedAnswer&) = delete;

  void append(std::string& content, std::string_view piece);
  // No more pieces come (what is appended still goes in): no bigger string is made any more.
  void finish();
  GrowingText::Snapshot snapshot() const { return text_.snapshot(); }
  size_t size() const { return text_.size(); }

  // Below this size the content may grow as strings do (a copy costs little); past it, a
  // piece finds room made ahead.
  static constexpr size_t kGrownAheadFrom = 256 * 1024;

 private:
  struct Room;  // shared with the worker that fills the bigger string
  GrowingText text_;
  std::shared_ptr<Room> room_;
};

}  // namespace corvelo
