#include "lib/core/async/pending_work.h"

#include <atomic>

namespace corvelo {
namespace {
std::atomic<int> pendingCount{0};
}

PendingWork::PendingWork() {
  ++pendingCount;
}

PendingWork::~PendingWork() {
  release();
}

PendingWork::PendingWork(PendingWork&& other) noexcept : held_(other.held_) {
  other.held_ = false;
}

PendingWork& PendingWork::operator=(PendingWork&& other) noexcept {
  if (this != &other) {
    release();
    held_ = other.held_;
    other.held_ = false;
  }
  return *this;
}

void PendingWork::release() {
  if (held_) --pendingCount;
  held_ = false;
}

int PendingWork::count() {
  return pendingCount.load();
}

}  // namespace corvelo
