/*
 * Keeps process-wide atomic counts of held work, of busy-job work alone, and of progress events. A
 * holder counts from construction until its first release, which may be explicit or come from
 * destruction or overwriting.
 */
#include "lib/core/async/pending_work.h"

#include <atomic>

namespace corvelo {
namespace {
std::atomic<int> pendingCount{0};
std::atomic<int> pendingJobs{0};
std::atomic<uint64_t> progressCount{0};
}  // namespace

PendingWork::PendingWork(Kind kind) : kind_(kind) {
  ++pendingCount;
  if (kind_ == Kind::Job) ++pendingJobs;
}

PendingWork::~PendingWork() {
  release();
}

// The moved-from object stops holding, so only one of the two releases lowers the counts.
PendingWork::PendingWork(PendingWork&& other) noexcept : held_(other.held_), kind_(other.kind_) {
  other.held_ = false;
}

PendingWork& PendingWork::operator=(PendingWork&& other) noexcept {
  if (this != &other) {
    release();
    held_ = other.held_;
    kind_ = other.kind_;
    other.held_ = false;
  }
  return *this;
}

void PendingWork::release() {
  if (!held_) return;
  held_ = false;
  --pendingCount;
  if (kind_ == Kind::Job) --pendingJobs;
  // Each release also counts as progress.
  ++progressCount;
}

int PendingWork::count() {
  return pendingCount.load();
}

int PendingWork::jobCount() {
  return pendingJobs.load();
}

void PendingWork::noteProgress() {
  ++progressCount;
}

uint64_t PendingWork::progress() {
  return progressCount.load();
}

}  // namespace corvelo
