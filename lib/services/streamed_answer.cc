#include "lib/services/streamed_answer.h"

#include <optional>

#include "lib/core/async/offload.h"

namespace corvelo {
namespace {

// Let go of inside the job: the job itself is let go of on the main loop.
template <typename T>
void freeOnWorker(T value) {
  auto held = std::make_shared<T>(std::move(value));
  detail::runOnWorker([held]() mutable { held.reset(); }, [] {});
}

// A long text is freed on a worker; a short one costs nothing to free here.
void freeElsewhere(std::string text) {
  if (text.capacity() >= StreamedAnswer::kGrownAheadFrom) freeOnWorker(std::move(text));
}

}  // namespace

struct StreamedAnswer::Room {
  bool asked = false;                // a bigger string is being filled
  bool abandoned = false;            // the answer has gone: what comes back is freed
  std::optional<std::string> ready;  // holds the first ready->size() bytes of the text
};

StreamedAnswer::StreamedAnswer() : room_(std::make_shared<Room>()) {}

StreamedAnswer::~StreamedAnswer() {
  finish();
  if (text_.size() >= kGrownAheadFrom) freeOnWorker(std::move(text_));
}

void StreamedAnswer::finish() {
  room_->abandoned = true;
  if (room_->ready) freeElsewhere(std::move(*room_->ready));
  room_->ready.reset();
}

void StreamedAnswer::append(std::string& content, std::string_view piece) {
  if (room_->ready) {
    std::string bigger = std::move(*room_->ready);
    room_->ready.reset();
    room_->asked = false;
    // What arrived while it was filled.
    bigger.append(content, bigger.size());
    content.swap(bigger);
    freeElsewhere(std::move(bigger));
  }
  content.append(piece);
  text_.append(piece);
  // Asked for from half the size on, so that past it no piece finds the string full.
  if (room_->asked || room_->abandoned || content.size() < kGrownAheadFrom / 2 ||
      content.size() < content.capacity() / 2)
    return;
  // Half full: a string of four times the room is filled meanwhile, which the second half
  // gives it ample time for.
  room_->asked = true;
  auto filled = std::make_shared<std::string>();
  detail::runOnWorker(
      [filled, text = text_.snapshot(), room = content.capacity() * 4]() mutable {
        filled->reserve(room);
        text.appendTo(*filled);
        text = {};
      },
      [filled, shared = room_] {
        if (shared->abandoned)
          freeElsewhere(std::move(*filled));
        else
          shared->ready = std::move(*filled);
      });
}

}  // namespace corvelo
