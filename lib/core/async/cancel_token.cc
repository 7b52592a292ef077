#include "lib/core/async/cancel_token.h"

#include <map>

namespace corvelo {

struct CancelToken::State {
  bool cancelled = false;
  uint64_t nextId = 1;
  std::map<uint64_t, std::function<void()>> callbacks;
};

CancelToken::CancelToken() : state_(std::make_shared<State>()) {}

void CancelToken::cancel() {
  if (state_->cancelled) return;
  state_->cancelled = true;
  auto keep = state_;  // a callback may drop the last other copy
  // One at a time, each taken out before it runs: a callback may remove others (their owner
  // gone with what it cancelled), and those must not run after that.
  while (!keep->callbacks.empty()) {
    auto first = keep->callbacks.begin();
    std::function<void()> fn = std::move(first->second);
    keep->callbacks.erase(first);
    fn();
  }
}

bool CancelToken::cancelled() const {
  return state_->cancelled;
}

uint64_t CancelToken::onCancel(std::function<void()> fn) {
  if (state_->cancelled) {
    fn();
    return 0;
  }
  const uint64_t id = state_->nextId++;
  state_->callbacks.emplace(id, std::move(fn));
  return id;
}

void CancelToken::removeCallback(uint64_t id) {
  state_->callbacks.erase(id);
}

}  // namespace corvelo
